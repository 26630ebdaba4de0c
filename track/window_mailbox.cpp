/*
 * Hands windows and a region from any thread to the frame loop through one mutex and an atomic
 * flag. Writers block for the mutex; the loop checks the flag first and then only tries the lock.
 */
#include "track/window_mailbox.h"

void postWindow(WindowMailbox& mailbox, const ColourWindow& window, int signature) {
  std::lock_guard<std::mutex> lock(mailbox.mutex);
  for (PostedWindow& posted : mailbox.posted) {
    if (posted.signature == signature) {
      // The flag needs no store here: it stays true as long as the list has an entry.
      posted.window = window;
      return;
    }
  }
  mailbox.posted.push_back(PostedWindow{signature, window});
  mailbox.pending.store(true, std::memory_order_release);
}

bool takePostedWindow(WindowMailbox& mailbox, ColourWindow& current, int signature) {
  if (!mailbox.pending.load(std::memory_order_acquire)) return false;
  std::unique_lock<std::mutex> lock(mailbox.mutex, std::try_to_lock);
  if (!lock.owns_lock()) return false;
  std::vector<PostedWindow>& posted = mailbox.posted;
  for (std::size_t i = 0; i < posted.size(); ++i) {
    if (posted[i].signature != signature) continue;
    const ColourWindow window = posted[i].window;
    posted.erase(posted.begin() + static_cast<std::ptrdiff_t>(i));
    // Stored while the lock is held, so it cannot erase the true of a later post. Relaxed order is
    // enough because the mutex guards the data itself.
    mailbox.pending.store(!posted.empty() || mailbox.regionPosted, std::memory_order_relaxed);
    lock.unlock();
    if (sameColourWindow(window, current)) return false;
    current = window;
    return true;
  }
  // The flag was up for another signature or for a region, which stays posted for its own take.
  return false;
}

void postRegion(WindowMailbox& mailbox, const cv::Rect& region) {
  std::lock_guard<std::mutex> lock(mailbox.mutex);
  mailbox.region = region;
  mailbox.regionPosted = true;
  mailbox.pending.store(true, std::memory_order_release);
}

bool takePostedRegion(WindowMailbox& mailbox, cv::Rect& current) {
  if (!mailbox.pending.load(std::memory_order_acquire)) return false;
  std::unique_lock<std::mutex> lock(mailbox.mutex, std::try_to_lock);
  if (!lock.owns_lock() || !mailbox.regionPosted) return false;
  const cv::Rect region = mailbox.region;
  mailbox.regionPosted = false;
  // Windows still waiting must keep the flag up, or their takes would return early.
  mailbox.pending.store(!mailbox.posted.empty(), std::memory_order_relaxed);
  lock.unlock();
  if (region == current) return false;
  current = region;
  return true;
}

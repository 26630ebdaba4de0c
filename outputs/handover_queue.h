// The one hand-over from the frame loop to an output's thread: a bounded
// queue the loop never waits on. A full queue either drops its oldest item
// (a link, where the newest frame matters most) or refuses the new one (the
// JSON lines, whose reader takes every line in order or none).
#ifndef HUEPILOT_HANDOVER_QUEUE_H
#define HUEPILOT_HANDOVER_QUEUE_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

template <typename Item>
struct HandoverQueue {
  std::mutex mutex;
  std::condition_variable filled;
  std::deque<Item> items;
  std::size_t capacity = 64;
  long dropped = 0;     // items dropped to make room, over the run
  bool closed = false;  // no more items will come
  // Items handed over and not yet done with: queued, or taken one at a time
  // (takeOneQueued) and not yet marked done. Read without the lock.
  std::atomic<int> unfinished{0};
};

// From the loop's thread: holds the lock only to append.
template <typename Item>
void pushDroppingOldest(HandoverQueue<Item>& queue, Item item) {
  {
    std::lock_guard<std::mutex> lock(queue.mutex);
    if (queue.items.size() >= queue.capacity) {
      queue.items.pop_front();
      ++queue.dropped;
    }
    queue.items.push_back(std::move(item));
  }
  queue.filled.notify_one();
}

// From the loop's thread: false, and item left out, while capacity items
// are unfinished (the taker is behind).
template <typename Item>
bool pushUnlessFull(HandoverQueue<Item>& queue, Item item) {
  if (queue.unfinished.load() >= static_cast<int>(queue.capacity)) return false;
  ++queue.unfinished;
  {
    std::lock_guard<std::mutex> lock(queue.mutex);
    queue.items.push_back(std::move(item));
  }
  queue.filled.notify_one();
  return true;
}

template <typename Item>
void closeQueue(HandoverQueue<Item>& queue) {
  {
    std::lock_guard<std::mutex> lock(queue.mutex);
    queue.closed = true;
  }
  queue.filled.notify_all();
}

// Waits at most timeout for items and moves them all into taken. False once
// the queue is closed and empty.
template <typename Item>
bool takeQueued(HandoverQueue<Item>& queue, std::deque<Item>& taken, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(queue.mutex);
  queue.filled.wait_for(lock, timeout, [&] { return !queue.items.empty() || queue.closed; });
  taken.swap(queue.items);
  queue.items.clear();
  return !(queue.closed && taken.empty());
}

// Waits for the oldest item and moves it into item; mark it done with
// doneWithItem once handled. False once the queue is closed and empty.
template <typename Item>
bool takeOneQueued(HandoverQueue<Item>& queue, Item& item) {
  std::unique_lock<std::mutex> lock(queue.mutex);
  queue.filled.wait(lock, [&] { return !queue.items.empty() || queue.closed; });
  if (queue.items.empty()) return false;
  item = std::move(queue.items.front());
  queue.items.pop_front();
  return true;
}

template <typename Item>
void doneWithItem(HandoverQueue<Item>& queue) {
  --queue.unfinished;
}

#endif

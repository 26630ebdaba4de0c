// The hand-over from the frame loop to a link's thread: a bounded queue
// that drops its oldest item when full, so that the loop never waits for a
// slow or dead peer.
#ifndef HUEPILOT_LINK_QUEUE_H
#define HUEPILOT_LINK_QUEUE_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

template <typename Item>
struct LinkQueue {
  std::mutex mutex;
  std::condition_variable filled;
  std::deque<Item> items;
  std::size_t capacity = 64;
  long dropped = 0;     // items dropped to make room, over the run
  bool closed = false;  // no more items will come
};

// From the loop's thread: holds the lock only to append.
template <typename Item>
void pushDroppingOldest(LinkQueue<Item>& queue, Item item) {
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

template <typename Item>
void closeQueue(LinkQueue<Item>& queue) {
  {
    std::lock_guard<std::mutex> lock(queue.mutex);
    queue.closed = true;
  }
  queue.filled.notify_all();
}

// Waits at most timeout for items and moves them all into taken. False once
// the queue is closed and empty.
template <typename Item>
bool takeQueued(LinkQueue<Item>& queue, std::deque<Item>& taken, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(queue.mutex);
  queue.filled.wait_for(lock, timeout, [&] { return !queue.items.empty() || queue.closed; });
  taken.swap(queue.items);
  queue.items.clear();
  return !(queue.closed && taken.empty());
}

#endif

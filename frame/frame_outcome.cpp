/*
 * Appends consumers to a list and calls them one after another, so a slow one delays the rest.
 */
#include "frame/frame_outcome.h"

#include <utility>

void addFrameConsumer(FrameConsumers& all, FrameConsumer consumer) {
  all.consumers.push_back(std::move(consumer));
}

void handToConsumers(const FrameConsumers& all, const FrameOutcome& outcome) {
  for (const FrameConsumer& consumer : all.consumers) {
    consumer(outcome);
  }
}

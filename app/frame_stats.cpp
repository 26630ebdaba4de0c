/*
 * Gathers per-frame timings and counts and prints them as one summary line per interval.
 * startFrameStats must come first, as it sets the interval and the start of the line; recordFrame
 * then adds each frame and calls flushFrameStats once the interval has passed. flushFrameStats can
 * also be called directly to print what a last, shorter interval holds.
 */
#include "app/frame_stats.h"

#include <algorithm>
#include <cstdio>

void startFrameStats(FrameStats& stats, double interval, double now) {
  stats.interval = interval;
  stats.lineStart = now;
  stats.processingMs.clear();
  stats.processingMs.reserve(256);
  stats.sent = 0;
  stats.dropped = 0;
  stats.lastBlobs = 0;
}

// With no frame recorded nothing is printed and lineStart stays put, so the next line's rate
// covers the idle time too.
void flushFrameStats(FrameStats& stats, double now, std::ostream& out) {
  if (stats.processingMs.empty()) {
    return;
  }
  out << formatStatsLine(stats.processingMs, now - stats.lineStart, stats.sent, stats.dropped, stats.lastBlobs)
      << std::endl;
  // The vector keeps its capacity, so a steady run stops allocating.
  stats.processingMs.clear();
  stats.sent = 0;
  stats.dropped = 0;
  stats.lineStart = now;
}

void recordFrame(FrameStats& stats, double processingSeconds, bool commandWhole, std::size_t blobs, double now,
                 std::ostream& out) {
  if (stats.interval <= 0) {
    return;  // --stats not given
  }
  stats.processingMs.push_back(processingSeconds * 1000.0);
  ++(commandWhole ? stats.sent : stats.dropped);
  stats.lastBlobs = blobs;
  // Time is checked only when a frame arrives, so a line can cover more than interval seconds; the
  // rate is taken from the time that really passed.
  if (now - stats.lineStart >= stats.interval) {
    flushFrameStats(stats, now, out);
  }
}

// Reorders processingMs in place, as nth_element only partly sorts it. For 4, 1, 3, 2 the middle
// index is 2: the upper middle is 3, the largest before it is 2, and the median is 2.5.
std::string formatStatsLine(std::vector<double>& processingMs, double elapsedSeconds, long sent, long dropped,
                            std::size_t blobs) {
  const std::size_t count = processingMs.size();
  double median = 0, largest = 0;
  if (count > 0) {
    const std::size_t middle = count / 2;
    std::nth_element(processingMs.begin(), processingMs.begin() + middle, processingMs.end());
    median = processingMs[middle];
    if (count % 2 == 0) {
      // The lower middle is the largest of the elements before the upper one.
      median = (median + *std::max_element(processingMs.begin(), processingMs.begin() + middle)) / 2.0;
    }
    largest = *std::max_element(processingMs.begin(), processingMs.end());
  }
  const double rate = elapsedSeconds > 0 ? static_cast<double>(count) / elapsedSeconds : 0.0;
  char line[200];
  std::snprintf(line, sizeof line,
                "stats: %zu frames, %.1f frames/s, processing median %.2f ms max %.2f ms, commands sent %ld "
                "dropped %ld, blobs %zu",
                count, rate, median, largest, sent, dropped, blobs);
  return line;
}

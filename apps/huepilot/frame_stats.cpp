/*
 * Gathers per-frame measurements into a FrameStats and writes one summary line per interval. A
 * frame's outcome enters through recordFrameOutcome, which stores the latency, the targets and the
 * source's drop count before recordFrame adds the frame and, once the interval is over, calls
 * flushFrameStats. The flush formats the line, then empties the counts and moves the interval's
 * start to now. Everything hangs on interval being above 0; otherwise the recording functions
 * return without counting.
 */
#include "apps/huepilot/frame_stats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// The median (the mean of the middle two for an even count) and the
// largest of values, which are reordered; 0 and 0 for none.
void medianAndLargest(std::vector<double>& values, double& median, double& largest) {
  // Set before the early return, so that an empty list yields 0 and 0 rather than values left
  // unset.
  median = 0;
  largest = 0;
  const std::size_t count = values.size();
  if (count == 0) return;
  const std::size_t middle = count / 2;
  // A full sort is not needed: this puts the right element at middle with nothing larger before
  // it. For 9, 2, 7, 4 middle is 2 and holds 7; the larger of the two before it is 4, so the
  // median is 5.5.
  std::nth_element(values.begin(), values.begin() + middle, values.end());
  median = values[middle];
  if (count % 2 == 0) {
    // The lower middle is the largest of the elements before the upper one.
    median = (median + *std::max_element(values.begin(), values.begin() + middle)) / 2.0;
  }
  largest = *std::max_element(values.begin(), values.end());
}

}  // namespace

// Resets the counts but leaves signatures as it is, so the number of colour signatures may be set
// before or after this call.
void startFrameStats(FrameStats& stats, double interval, double now) {
  stats.interval = interval;
  stats.lineStart = now;
  stats.processingMs.clear();
  stats.processingMs.reserve(256);
  stats.sent = 0;
  stats.dropped = 0;
  stats.lastBlobs = 0;
  stats.latencyMs.clear();
  stats.sourceDropped = -1;
  // With a base of 0 the first line reports what the source has dropped since its own count began.
  stats.sourceDroppedBefore = 0;
}

void flushFrameStats(FrameStats& stats, double now, std::ostream& out) {
  // Without frames no line is written and lineStart stays, so an idle stretch counts in the
  // elapsed time of the next line.
  if (stats.processingMs.empty()) {
    return;
  }
  // The source's count is a running total, so the line shows the difference: 7 now and 4 at the
  // last line gives 3. A source that does not count passes on -1, which leaves the part out.
  const long sourceDropped = stats.sourceDropped < 0 ? -1 : stats.sourceDropped - stats.sourceDroppedBefore;
  out << formatStatsLine(stats.processingMs, now - stats.lineStart, stats.sent, stats.dropped, stats.lastBlobs,
                         stats.latencyMs, sourceDropped)
      << (stats.signatures > 0 ? signatureTargetsText(stats.lastSignatureTargets) : "") << std::endl;
  // Moved only after the line has been formatted, as the difference above needs the old base.
  if (stats.sourceDropped >= 0) stats.sourceDroppedBefore = stats.sourceDropped;
  // The vectors keep their capacity, so a steady run stops allocating.
  stats.processingMs.clear();
  stats.latencyMs.clear();
  stats.sent = 0;
  stats.dropped = 0;
  stats.lineStart = now;
}

void recordCaptureLatency(FrameStats& stats, double captureTime, double now) {
  if (stats.interval <= 0 || std::isnan(captureTime)) return;
  stats.latencyMs.push_back((now - captureTime) * 1000.0);
}

void recordFrame(FrameStats& stats, double processingSeconds, bool commandWhole, std::size_t blobs, double now,
                 std::ostream& out) {
  if (stats.interval <= 0) {
    return;  // --stats not given
  }
  stats.processingMs.push_back(processingSeconds * 1000.0);
  ++(commandWhole ? stats.sent : stats.dropped);
  stats.lastBlobs = blobs;
  // Tested after the frame is counted, so the frame that ends the interval is in its line. With an
  // interval of 5 s and frames ending at 1, 2 and 9 s, one line covers three frames in 9 s, 0.3
  // frames/s.
  if (now - stats.lineStart >= stats.interval) {
    flushFrameStats(stats, now, out);
  }
}

// The targets each signature saw in outcome's frame.
void countSignatureTargets(FrameStats& stats, const FrameOutcome& outcome) {
  // Zeroed for each frame, so the counts describe the last frame and do not add up over the
  // interval.
  stats.lastSignatureTargets.assign(static_cast<std::size_t>(stats.signatures), 0);
  for (const TargetReport& target : outcome.targets) {
    // Signature 0 wraps to the largest size_t and a number above the count lies past the end, so
    // the bound check below skips both.
    const std::size_t k = static_cast<std::size_t>(target.signature) - 1;
    if (target.lost == 0 && k < stats.lastSignatureTargets.size()) ++stats.lastSignatureTargets[k];
  }
}

void recordFrameOutcome(FrameStats& stats, const FrameOutcome& outcome, std::ostream& out) {
  // These three steps come before recordFrame because that call may write the line and clear the
  // lists; done later, this frame's latency would slip into the next interval.
  recordCaptureLatency(stats, outcome.captureTime, outcome.commandTime);
  if (stats.signatures > 0) countSignatureTargets(stats, outcome);
  if (outcome.countsDrops) stats.sourceDropped = outcome.droppedFrames;
  recordFrame(stats, outcome.processingSeconds(), outcome.sentWhole, outcome.pipeline->blobs.size(), outcome.endTime,
              out);
}

void addStatsConsumer(FrameConsumers& consumers, FrameStats& stats, std::ostream& out) {
  if (stats.interval <= 0) return;
  addFrameConsumer(consumers, [&stats, &out](const FrameOutcome& outcome) { recordFrameOutcome(stats, outcome, out); });
}

std::string formatStatsLine(std::vector<double>& processingMs, double elapsedSeconds, long sent, long dropped,
                            std::size_t blobs) {
  const std::size_t count = processingMs.size();
  double median, largest;
  medianAndLargest(processingMs, median, largest);
  // A line flushed at the very moment its interval began has no elapsed time; it shows a rate of 0
  // instead of dividing by zero.
  const double rate = elapsedSeconds > 0 ? static_cast<double>(count) / elapsedSeconds : 0.0;
  char line[200];
  std::snprintf(line, sizeof line,
                "stats: %zu frames, %.1f frames/s, processing median %.2f ms max %.2f ms, commands sent %ld "
                "dropped %ld, blobs %zu",
                count, rate, median, largest, sent, dropped, blobs);
  return line;
}

std::string formatStatsLine(std::vector<double>& processingMs, double elapsedSeconds, long sent, long dropped,
                            std::size_t blobs, std::vector<double>& latencyMs, long sourceDropped) {
  std::string line = formatStatsLine(processingMs, elapsedSeconds, sent, dropped, blobs);
  // Latencies may be fewer than frames, or none, as frames without a capture time add nothing; the
  // part is left out rather than shown as 0.
  if (!latencyMs.empty()) {
    double median, largest;
    medianAndLargest(latencyMs, median, largest);
    char latency[100];
    std::snprintf(latency, sizeof latency, ", capture to command median %.2f ms max %.2f ms", median, largest);
    line += latency;
  }
  if (sourceDropped >= 0) line += ", source dropped " + std::to_string(sourceDropped);
  return line;
}

std::string signatureTargetsText(const std::vector<long>& seen) {
  std::string text = ", targets per signature";
  for (std::size_t k = 0; k < seen.size(); ++k) text += " " + std::to_string(k + 1) + "=" + std::to_string(seen[k]);
  return text;
}

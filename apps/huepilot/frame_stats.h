// Run statistics for the field (--stats): every interval one line with the
// processed frames per second, the processing time per frame, the commands
// sent and dropped and the blobs of the last frame; with several colour
// signatures, the targets each saw in the last frame.
#ifndef HUEPILOT_FRAME_STATS_H
#define HUEPILOT_FRAME_STATS_H

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "frame/frame_outcome.h"

// The counts of the current interval. Times are in seconds of a monotonic
// clock, so a clock step (NTP, the user) cannot stretch or reverse one.
struct FrameStats {
  double interval = 0;     // seconds between lines; 0 counts nothing
  double lineStart = 0;    // when the current interval began
  std::vector<double> processingMs;  // one per processed frame of the interval
  long sent = 0;           // commands the line took whole
  long dropped = 0;        // commands written short or not at all
  std::size_t lastBlobs = 0;  // blobs of the last processed frame
  // Milliseconds from a frame's capture to its command's last byte written,
  // for the frames whose source gave a capture time.
  std::vector<double> latencyMs;
  // The frames the source dropped in the run, as of the last frame and as
  // of the last line; -1 for a source that does not count them.
  long sourceDropped = -1;
  long sourceDroppedBefore = 0;
  // With several colour signatures (--signature), how many there are, and
  // the targets each saw in the last frame ([k] signature k + 1's); 0 and
  // empty for one window, whose line names none.
  int signatures = 0;
  std::vector<long> lastSignatureTargets;
};

// Starts the first interval at now.
void startFrameStats(FrameStats& stats, double interval, double now);

// Counts one processed frame, which took processingSeconds and whose command
// was written whole or not. When the interval has run out at now, writes its
// line to out and starts the next one. One comparison when it has not, and
// nothing at all without an interval (--stats not given).
void recordFrame(FrameStats& stats, double processingSeconds, bool commandWhole, std::size_t blobs, double now,
                 std::ostream& out);

// Counts the time from the capture of the frame being processed
// (captureTime, monotonic seconds; NaN when the source gave none) to now,
// when its command was written. Call it before recordFrame; nothing without
// an interval or a capture time.
void recordCaptureLatency(FrameStats& stats, double captureTime, double now);

// Counts one processed frame from its outcome: its capture to command time
// (recordCaptureLatency), the source's drops where it counts them, then the
// frame itself (recordFrame) at its end.
void recordFrameOutcome(FrameStats& stats, const FrameOutcome& outcome, std::ostream& out);

// With an interval (--stats), adds to consumers the counting of every
// frame's outcome into stats, whose lines go to out; both must outlive the
// run. Without one adds nothing.
void addStatsConsumer(FrameConsumers& consumers, FrameStats& stats, std::ostream& out);

// ", targets per signature 1=2 2=0 3=1": what each signature saw ([k]
// signature k + 1's).
std::string signatureTargetsText(const std::vector<long>& seen);

// Writes the line of the frames counted since the last line, if any (at the
// end of the run).
void flushFrameStats(FrameStats& stats, double now, std::ostream& out);

// "stats: 5 frames, 2.5 frames/s, processing median 8.10 ms max 12.25 ms,
// commands sent 5 dropped 0, blobs 1"; the median of an even count is the
// mean of the middle two. processingMs is reordered.
std::string formatStatsLine(std::vector<double>& processingMs, double elapsedSeconds, long sent, long dropped,
                            std::size_t blobs);
// The same, followed by ", capture to command median 40.10 ms max 52.00 ms"
// when latencyMs holds any (latencyMs is reordered), then by ", source
// dropped 3" when sourceDropped, the frames the source dropped in the
// interval, is not negative (a source that counts them).
std::string formatStatsLine(std::vector<double>& processingMs, double elapsedSeconds, long sent, long dropped,
                            std::size_t blobs, std::vector<double>& latencyMs, long sourceDropped = -1);

#endif

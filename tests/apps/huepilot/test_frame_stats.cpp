// Run statistics: the line's figures, and when lines are written.
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/huepilot/frame_stats.h"

namespace {

TEST(FrameStats, LineFigures) {
  struct Case {
    std::vector<double> processingMs;
    double elapsed;
    long sent, dropped;
    std::size_t blobs;
    const char* line;
  };
  const Case cases[] = {
      {{8.1}, 0.5, 1, 0, 1,
       "stats: 1 frames, 2.0 frames/s, processing median 8.10 ms max 8.10 ms, commands sent 1 dropped 0, blobs 1"},
      // Odd count: the middle one; even count: the mean of the middle two.
      {{9, 3, 30, 4, 5}, 2.0, 4, 1, 0,
       "stats: 5 frames, 2.5 frames/s, processing median 5.00 ms max 30.00 ms, commands sent 4 dropped 1, blobs 0"},
      {{7, 1, 3, 100}, 4.0, 0, 4, 12,
       "stats: 4 frames, 1.0 frames/s, processing median 5.00 ms max 100.00 ms, commands sent 0 dropped 4, "
       "blobs 12"},
      {{}, 1.0, 0, 0, 0,
       "stats: 0 frames, 0.0 frames/s, processing median 0.00 ms max 0.00 ms, commands sent 0 dropped 0, blobs 0"},
      {{2}, 0.0, 1, 0, 3,
       "stats: 1 frames, 0.0 frames/s, processing median 2.00 ms max 2.00 ms, commands sent 1 dropped 0, blobs 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<double> times = c.processingMs;
    EXPECT_EQ(formatStatsLine(times, c.elapsed, c.sent, c.dropped, c.blobs), c.line);
  }
}

TEST(FrameStats, OneLinePerIntervalWithItsOwnCounts) {
  FrameStats stats;
  std::ostringstream out;
  startFrameStats(stats, 1.0, 100.0);
  recordFrame(stats, 0.010, true, 2, 100.3, out);
  recordFrame(stats, 0.030, false, 0, 100.6, out);
  EXPECT_EQ(out.str(), "") << "the interval has not run out";
  recordFrame(stats, 0.020, true, 5, 101.0, out);  // exactly one second on
  EXPECT_EQ(out.str(),
            "stats: 3 frames, 3.0 frames/s, processing median 20.00 ms max 30.00 ms, commands sent 2 dropped 1, "
            "blobs 5\n");

  // The next interval starts where the line was written, with fresh counts.
  out.str("");
  recordFrame(stats, 0.004, true, 1, 101.5, out);
  EXPECT_EQ(out.str(), "");
  flushFrameStats(stats, 102.0, out);  // the end of the run
  EXPECT_EQ(out.str(),
            "stats: 1 frames, 1.0 frames/s, processing median 4.00 ms max 4.00 ms, commands sent 1 dropped 0, "
            "blobs 1\n");
  out.str("");
  flushFrameStats(stats, 103.0, out);
  EXPECT_EQ(out.str(), "") << "no frames since the last line";
}

}  // namespace

namespace {

// The time from capture to command, for sources that stamp their frames:
// its own median and largest after the usual figures, and the line as
// without it when no frame of the interval had a stamp.
TEST(FrameStats, CaptureToCommandTimesFollowWhenFramesCarryThem) {
  FrameStats stats;
  std::ostringstream out;
  startFrameStats(stats, 1.0, 100.0);
  recordCaptureLatency(stats, 100.2 - 0.040, 100.2);
  recordFrame(stats, 0.010, true, 1, 100.2, out);
  recordCaptureLatency(stats, std::nan(""), 100.5);  // a frame without a stamp counts no time
  recordFrame(stats, 0.010, true, 1, 100.5, out);
  recordCaptureLatency(stats, 100.8 - 0.060, 100.8);
  recordFrame(stats, 0.010, true, 1, 100.8, out);
  recordCaptureLatency(stats, 101.0 - 0.030, 101.0);
  recordFrame(stats, 0.010, true, 1, 101.0, out);
  EXPECT_EQ(out.str(),
            "stats: 4 frames, 4.0 frames/s, processing median 10.00 ms max 10.00 ms, commands sent 4 dropped 0, "
            "blobs 1, capture to command median 40.00 ms max 60.00 ms\n");

  out.str("");
  recordCaptureLatency(stats, std::nan(""), 101.5);
  recordFrame(stats, 0.004, true, 1, 101.5, out);
  flushFrameStats(stats, 102.0, out);
  EXPECT_EQ(out.str(),
            "stats: 1 frames, 1.0 frames/s, processing median 4.00 ms max 4.00 ms, commands sent 1 dropped 0, "
            "blobs 1\n");

  // Without --stats nothing is kept.
  FrameStats off;
  startFrameStats(off, 0, 100.0);
  recordCaptureLatency(off, 99.9, 100.0);
  EXPECT_TRUE(off.latencyMs.empty());
}

}  // namespace

namespace {

// Each frame's outcome as the loop hands it over: its processing from start
// to end, its capture to command time, whether its command went out whole,
// and the blobs its pipeline holds.
TEST(FrameStats, CountsEachFrameOutcomeHandedToItsConsumer) {
  FramePipeline pipeline;
  pipeline.blobs[1] = new CvBlob();  // the pipeline frees them
  pipeline.blobs[2] = new CvBlob();
  FrameStats stats;
  std::ostringstream out;
  FrameConsumers consumers;
  startFrameStats(stats, 1.0, 100.0);
  addStatsConsumer(consumers, stats, out);
  ASSERT_EQ(consumers.consumers.size(), 1u);

  FrameOutcome outcome;
  outcome.pipeline = &pipeline;
  outcome.captureTime = 100.5 - 0.040;
  outcome.startTime = 100.48;
  outcome.commandTime = 100.5;
  outcome.endTime = 100.51;
  outcome.sentWhole = true;
  handToConsumers(consumers, outcome);
  outcome.captureTime = std::nan("");
  outcome.startTime = 100.99;
  outcome.commandTime = 101.0;
  outcome.endTime = 101.01;
  outcome.sentWhole = false;
  handToConsumers(consumers, outcome);
  EXPECT_EQ(out.str(),
            "stats: 2 frames, 2.0 frames/s, processing median 25.00 ms max 30.00 ms, commands sent 1 dropped 1, "
            "blobs 2, capture to command median 40.00 ms max 40.00 ms\n");

  // Without --stats there is no consumer at all.
  FrameStats off;
  FrameConsumers none;
  startFrameStats(off, 0, 100.0);
  addStatsConsumer(none, off, out);
  EXPECT_TRUE(none.consumers.empty());
}

}  // namespace

namespace {

// A source that counts its dropped frames adds the interval's drops to its
// line: the run's count at the interval's last frame less that of the
// line before.
TEST(FrameStats, TheSourcesDropsOfEachIntervalEndTheLine) {
  FramePipeline pipeline;
  FrameStats stats;
  std::ostringstream out;
  FrameConsumers consumers;
  startFrameStats(stats, 1.0, 100.0);
  addStatsConsumer(consumers, stats, out);
  FrameOutcome outcome;
  outcome.pipeline = &pipeline;
  outcome.sentWhole = true;
  outcome.countsDrops = true;
  // Frames at 100.5 (5 dropped so far), 101.0 (7), 101.5 (7) and 102.0 (12).
  const long droppedSoFar[] = {5, 7, 7, 12};
  for (int i = 0; i < 4; ++i) {
    outcome.startTime = outcome.commandTime = outcome.endTime = 100.5 + 0.5 * i;
    outcome.droppedFrames = droppedSoFar[i];
    handToConsumers(consumers, outcome);
  }
  EXPECT_EQ(out.str(),
            "stats: 2 frames, 2.0 frames/s, processing median 0.00 ms max 0.00 ms, commands sent 2 dropped 0, "
            "blobs 0, source dropped 7\n"
            "stats: 2 frames, 2.0 frames/s, processing median 0.00 ms max 0.00 ms, commands sent 2 dropped 0, "
            "blobs 0, source dropped 5\n");

  // The age comes before the drops; a source that counts none keeps its line.
  std::vector<double> processing = {1.0}, latency = {40.0};
  EXPECT_EQ(formatStatsLine(processing, 1.0, 1, 0, 1, latency, 0),
            "stats: 1 frames, 1.0 frames/s, processing median 1.00 ms max 1.00 ms, commands sent 1 dropped 0, "
            "blobs 1, capture to command median 40.00 ms max 40.00 ms, source dropped 0");
  processing = {1.0};
  std::vector<double> none;
  EXPECT_EQ(formatStatsLine(processing, 1.0, 1, 0, 1, none, -1),
            "stats: 1 frames, 1.0 frames/s, processing median 1.00 ms max 1.00 ms, commands sent 1 dropped 0, "
            "blobs 1");
}

}  // namespace

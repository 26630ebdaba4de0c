// The watch of a stalled or lost camera, on a scripted camera and a fake
// clock: when a stall is declared and what it does, when the source is
// reopened, and what ends the run as before (the end of a file, a
// malformed frame).
#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "camera/camera_watch.h"

namespace {

// The program's end of the run does not return; the test's ends the loop
// with this.
struct RunEnded {
  int status;
};

// A camera whose reads depend on the fake clock, and the stall's actions
// recorded. A read that gives a frame takes a frame's time at 30 frames per
// second; one that fails, none.
struct ScriptedCamera {
  double clock = 0;
  std::function<FrameRead(ScriptedCamera&)> source;
  std::vector<double> reopenTimes;
  std::vector<double> stopTimes;
  std::vector<bool> stopRunGoesOn;
  std::string reports;
  std::ostringstream err;

  CameraCalls calls() {
    return CameraCalls{
        [](void* c, cv::Mat&, cv::Size, int) {
          ScriptedCamera& camera = *static_cast<ScriptedCamera*>(c);
          const FrameRead outcome = camera.source(camera);
          if (outcome == frameRead) camera.clock += 1.0 / 30;
          return outcome;
        },
        [](void* c) {
          ScriptedCamera& camera = *static_cast<ScriptedCamera*>(c);
          camera.reopenTimes.push_back(camera.clock);
        },
        [](void* c) { return static_cast<ScriptedCamera*>(c)->clock; },
        [](void* c, double seconds) { static_cast<ScriptedCamera*>(c)->clock += seconds; }, this};
  }
  StallActions actions() {
    return StallActions{[](void* c, bool runGoesOn) {
                          ScriptedCamera& camera = *static_cast<ScriptedCamera*>(c);
                          camera.stopTimes.push_back(camera.clock);
                          camera.stopRunGoesOn.push_back(runGoesOn);
                        },
                        [](void* c, const char* line) { static_cast<ScriptedCamera*>(c)->reports += line; },
                        [](void*, int status) { throw RunEnded{status}; }, this};
  }
};

// Reads frames until one fails to come or limit frames were read; the
// number read.
int readFrames(CameraWatch& watch, ScriptedCamera& camera, int limit, bool& more) {
  cv::Mat frame;
  const CameraCalls calls = camera.calls();
  int count = 0;
  more = true;
  while (count < limit && (more = nextWatchedFrame(watch, calls, frame, cv::Size(), 5, camera.err))) ++count;
  return count;
}

TEST(CameraWatch, LiveSourceThatStopsEndsOnceAfterTheTimeoutWithTheStopCommand) {
  ScriptedCamera camera;
  camera.source = [](ScriptedCamera& c) { return c.clock < 1.0 ? frameRead : frameMissing; };
  CameraWatch watch;
  startCameraWatch(watch, 0.5, false, true, camera.actions(), camera.clock);
  int status = -1;
  bool more;
  try {
    readFrames(watch, camera, 1000, more);
  } catch (const RunEnded& ended) {
    status = ended.status;
  }
  EXPECT_EQ(status, 3);
  ASSERT_EQ(camera.stopTimes.size(), 1u);
  EXPECT_FALSE(camera.stopRunGoesOn[0]) << "the stop command is the way out";
  // The last frame came at 1.0 (a frame's time past the last read started
  // before it); the stall is seen within one pause of the deadline.
  EXPECT_GE(camera.stopTimes[0], 1.0 + 0.5);
  EXPECT_LE(camera.stopTimes[0], 1.0 + 1.0 / 30 + 0.5 + failedReadPauseSeconds + 1e-9);
  EXPECT_EQ(camera.reports, "camera: no frame for 0.5 s: stop command sent, ending with status 3\n");
  EXPECT_EQ(camera.err.str(), "");
  EXPECT_TRUE(camera.reopenTimes.empty());
}

TEST(CameraWatch, FramesJustInsideTheTimeoutNeverStall) {
  // A frame every 0.45 s against a 0.5 s timeout: slow, but no stall.
  ScriptedCamera camera;
  double nextFrameAt = 0;
  camera.source = [&nextFrameAt](ScriptedCamera& c) {
    if (c.clock < nextFrameAt) return frameMissing;
    nextFrameAt += 0.45;
    return frameRead;
  };
  CameraWatch watch;
  startCameraWatch(watch, 0.5, false, true, camera.actions(), camera.clock);
  bool more;
  EXPECT_EQ(readFrames(watch, camera, 40, more), 40);
  EXPECT_TRUE(camera.stopTimes.empty());
  EXPECT_EQ(camera.reports, "");
}

TEST(CameraWatch, EndOfAFileAndAMalformedFrameEndAsWithoutTheWatch) {
  struct Case {
    bool live;
    FrameRead last;
    const char* err;
  };
  // A file's end is reported as it always was; a malformed frame was
  // reported by the read itself. Neither waits for the timeout.
  const Case cases[] = {{false, frameMissing, "frame not grabbed properly\n"},
                        {false, frameMalformed, ""},
                        {true, frameMalformed, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.live);
    ScriptedCamera camera;
    const FrameRead last = c.last;
    camera.source = [last](ScriptedCamera& s) { return s.clock < 0.49 ? frameRead : last; };
    CameraWatch watch;
    startCameraWatch(watch, 2.0, true, c.live, camera.actions(), camera.clock);
    bool more;
    const int count = readFrames(watch, camera, 1000, more);
    EXPECT_FALSE(more);
    EXPECT_EQ(count, 15);
    EXPECT_LT(camera.clock, 0.6) << "no waiting";
    EXPECT_EQ(camera.err.str(), c.err);
    EXPECT_TRUE(camera.stopTimes.empty());
    EXPECT_TRUE(camera.reopenTimes.empty());
  }
}

TEST(CameraWatch, ReopeningTriesOnceASecondAndSteersAgainWhenFramesReturn) {
  // Frames until 1.0; from then on the source gives nothing until it is
  // reopened at 3.0 or later, and again nothing from 6.0 on.
  ScriptedCamera camera;
  bool lost = false;
  camera.source = [&lost](ScriptedCamera& c) {
    if (c.clock >= 1.0 && c.clock < 1.1) lost = true;
    if (c.clock >= 6.0) return frameMissing;
    if (lost && !c.reopenTimes.empty() && c.reopenTimes.back() >= 3.0) lost = false;
    return lost ? frameMissing : frameRead;
  };
  CameraWatch watch;
  startCameraWatch(watch, 0.5, true, true, camera.actions(), camera.clock);
  bool more;
  // 30 frames before the outage, 60 after it, all before 6.0.
  const int count = readFrames(watch, camera, 90, more);
  EXPECT_EQ(count, 90) << "the loop goes on across the outage";
  EXPECT_LT(camera.clock, 6.0);

  // Stall at 1.5: the stop command, the report, the first attempt at once,
  // then one a second until the one at 3.5 brings frames back.
  ASSERT_EQ(camera.stopTimes.size(), 1u);
  EXPECT_TRUE(camera.stopRunGoesOn[0]) << "an outage's stop is not the way out";
  EXPECT_NEAR(camera.stopTimes[0], 1.5, 0.06);
  ASSERT_EQ(camera.reopenTimes.size(), 3u);
  for (std::size_t i = 0; i < camera.reopenTimes.size(); ++i) {
    EXPECT_NEAR(camera.reopenTimes[i], 1.5 + static_cast<double>(i), 0.06);
  }
  EXPECT_EQ(camera.reports, "camera: no frame for 0.5 s: stop command sent, reopening the source about once a second\n");
  EXPECT_EQ(camera.err.str(), "camera: frames again after 3 reopens\n");

  // A second outage is declared and stopped on its own.
  camera.err.str("");
  camera.reports.clear();
  cv::Mat frame;
  const CameraCalls calls = camera.calls();
  // Past 6.0 the source is gone for good: stop the reads once it was
  // reported, by giving frames again from a reopen after 7.0.
  camera.source = [](ScriptedCamera& c) {
    return c.clock >= 6.0 && (c.reopenTimes.empty() || c.reopenTimes.back() < 7.0) ? frameMissing : frameRead;
  };
  while (camera.clock < 6.0) ASSERT_TRUE(nextWatchedFrame(watch, calls, frame, cv::Size(), 5, camera.err));
  ASSERT_TRUE(nextWatchedFrame(watch, calls, frame, cv::Size(), 5, camera.err));
  EXPECT_EQ(camera.stopTimes.size(), 2u);
  EXPECT_EQ(camera.reports, "camera: no frame for 0.5 s: stop command sent, reopening the source about once a second\n");
  EXPECT_EQ(camera.err.str(), "camera: frames again after 2 reopens\n");
}

TEST(CameraWatch, AStallIsDeclaredOncePerDeadline) {
  // The watchdog thread and the loop may both look: one of them acts.
  ScriptedCamera camera;
  CameraWatch watch;
  startCameraWatch(watch, 1.0, true, true, camera.actions(), 10.0);
  EXPECT_FALSE(declareStallIfDue(watch, 10.99));
  EXPECT_TRUE(declareStallIfDue(watch, 11.0));
  EXPECT_FALSE(declareStallIfDue(watch, 11.5));
  EXPECT_FALSE(declareStallIfDue(watch, 50.0));
}

}  // namespace

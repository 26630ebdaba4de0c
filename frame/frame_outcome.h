// One processed frame's outcome, made once by the frame unit (runFrame)
// after the frame's command went out, and the one way it reaches the frame's
// consumers: the statistics, the rewind, the page and every output added
// beside them.
//
// A consumer runs on the loop's thread and must never wait: it copies what
// it needs (into a hand-over slot of its own thread, say) and returns. The
// record looks into the pipeline and the frame, so nothing of it may be kept
// past the call.
#ifndef HUEPILOT_FRAME_OUTCOME_H
#define HUEPILOT_FRAME_OUTCOME_H

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/types_c.h>

#include "targets/target_report.h"
#include "track/frame_pipeline.h"
#include "track/tracking.h"

struct FrameOutcome {
  long cameraFrame = 0;     // the camera's frames counted from 1 (the first processed one is 7)
  long processedFrame = 0;  // processed frames counted from 1: the number of its command on the line
  const cv::Mat* frame = nullptr;               // as grabbed
  cv::Size frameSize;                           // its size, as the outputs' coordinates take it
  const FramePipeline* pipeline = nullptr;      // its working image, mask, blobs and window
  FrameDecision decision = {};                  // the chosen blob (in pipeline's blobs) and its steering
  CvPoint2D64f reference = {0, 0};              // the point the bearing was measured from
  std::string command;      // the drive command sent, without its line end ("D,87,-87")
  bool sentWhole = false;   // the line took the whole command
  // Monotonic seconds: the frame's capture (NaN where the source gives
  // none), the start of its processing, the command's last byte written,
  // and the end of the loop's own work on it.
  double captureTime = NAN;
  double startTime = 0;
  double commandTime = 0;
  double endTime = 0;
  long droppedFrames = 0;   // frames the source dropped so far in the run, where it counts them
  bool countsDrops = false;  // the source counts them (a GStreamer pipeline); droppedFrames is 0 otherwise
  // Every target of the frame, and the one steered toward (its id; -1 for none).
  std::vector<TargetReport> targets;
  long steerId = -1;
  double processingSeconds() const { return endTime - startTime; }
  double frameAge() const { return commandTime - captureTime; }  // NaN without a capture time
};

// Called once per processed frame, on the loop's thread; never waits.
using FrameConsumer = std::function<void(const FrameOutcome&)>;

struct FrameConsumers {
  std::vector<FrameConsumer> consumers;  // in the order they were added
};

// Adds a consumer; from the main thread, before the first frame.
void addFrameConsumer(FrameConsumers& all, FrameConsumer consumer);

// Hands outcome to every consumer, in order.
void handToConsumers(const FrameConsumers& all, const FrameOutcome& outcome);

#endif

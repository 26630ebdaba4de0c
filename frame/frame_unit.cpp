#include "frame/frame_unit.h"

#include <iostream>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/option_values.h"
#include "common/error_lines.h"
#include "io/atomic_file.h"
#include "io/snapshot.h"
#include "track/colour_window.h"
#include "targets/target_marks.h"

namespace {

char maskSnapshotName[] = "segmented-smooth.jpg";
char blobSnapshotName[] = "blob.jpg";

void writeSnapshot(const cv::Mat& image, char* filename) {
  jpegWrite(image.data, image.channels(), filename, image.cols, image.rows, static_cast<int>(image.step));
}

// What blob.jpg shows: the rendered frame, and with several signatures a
// copy of it (into marked) with every signature's targets boxed in its
// window's colour under their tracking IDs; signature 1's rendering stays
// as a one-window run draws it.
const cv::Mat& blobSnapshot(const FramePipeline& pipeline, const TargetRun& targets, cv::Mat& marked) {
  const int count = signatureCount(targets.signatures);
  if (count <= 1) return pipeline.working;
  std::vector<ColourWindow> windows;
  for (int signature = 1; signature <= count; ++signature) {
    windows.push_back(signatureWindow(targets.signatures, signature));
  }
  pipeline.working.copyTo(marked);
  drawTargetMarks(marked, targets.targets, windows);
  return marked;
}

// The line that names a window posted for signature: the positional
// window's as huepilot's arguments, the others' with their signature.
std::string windowChangedLine(int signature, const ColourWindow& window) {
  if (signature == 1) return "huepilot: window changed: " + colourWindowArguments(window);
  return "huepilot: window changed: signature " + std::to_string(signature) + ": " + colourWindowNumbers(window);
}

// A region posted since the last frame (the page's) becomes the pipeline's
// when it lies inside the frame; either is said on standard error.
void applyPostedRegion(WindowMailbox& postedWindows, FramePipeline& pipeline) {
  cv::Rect region = pipeline.region;
  if (!takePostedRegion(postedWindows, region)) return;
  if (regionFits(region, pipeline.working.size())) {
    pipeline.region = region;
    writeErrorLine(standardErrorLines(),
                   "huepilot: region changed: " + (region.empty() ? std::string("the whole frame") : regionText(region)));
  } else {
    writeErrorLine(standardErrorLines(), "huepilot: region " + regionText(region) + " does not lie inside the " +
                                             std::to_string(pipeline.working.cols) + "x" +
                                             std::to_string(pipeline.working.rows) + " frame; the region stays");
  }
}

// The windows posted since the last frame become their signatures'; a new
// one is named on standard error.
void applyPostedWindows(WindowMailbox& postedWindows, TargetRun& targets) {
  for (int signature = 1; signature <= signatureCount(targets.signatures); ++signature) {
    ColourWindow window = signatureWindow(targets.signatures, signature);
    if (takePostedWindow(postedWindows, window, signature) &&
        setSignatureWindow(targets.signatures, signature, window)) {
      writeErrorLine(standardErrorLines(), windowChangedLine(signature, window));
    }
  }
}

// The outcome's fields known before the frame is processed.
FrameOutcome startOutcome(FramePipeline& pipeline, const cv::Mat& frame, CvPoint2D64f reference,
                          long processedFrame, const FrameSource& source, int every) {
  FrameOutcome outcome;
  outcome.startTime = monotonicSeconds();
  outcome.processedFrame = processedFrame;
  outcome.cameraFrame = 1 + processedFrame * every;  // the first frame, then every - 1 skipped before each
  outcome.captureTime = source.captureTime;
  outcome.countsDrops = source.droppedFrames >= 0;
  outcome.droppedFrames = outcome.countsDrops ? source.droppedFrames : 0;
  outcome.frame = &frame;
  outcome.frameSize = frame.size();
  outcome.pipeline = &pipeline;
  outcome.reference = reference;
  return outcome;
}

}  // namespace

void prepareFrameSnapshots(bool debug) {
  if (debug) {
    removeStaleReplacements(maskSnapshotName);
    removeStaleReplacements(blobSnapshotName);
  }
}

FrameOutcome runFrame(FramePipeline& pipeline, const cv::Mat& frame, CvPoint2D64f reference, long processedFrame,
                      const FrameSource& source, const FrameUnitSettings& settings, WindowMailbox& postedWindows,
                      FrameMemory& memory, CommandSlot slot) {
  TargetRun& targets = memory.targets;
  FrameOutcome outcome = startOutcome(pipeline, frame, reference, processedFrame, source, settings.every);
  applyPostedWindows(postedWindows, targets);
  applyPostedRegion(postedWindows, pipeline);
  outcome.decision = decideTargets(targets, pipeline, frame, reference);
  outcome.targets = targets.targets;
  outcome.steerId = targets.steerId;
  if (settings.debug) {
    writeSnapshot(pipeline.mask, maskSnapshotName);
  }
  const double time = followTime(memory.drive, source.streamTime, outcome.startTime);
  const FollowSighting sighting = sightingOf(outcome.decision, reference, frame.cols, time);
  outcome.sentWhole = driveFrame(outcome.decision, settings.drive, memory.drive, sighting, slot, outcome.command);
  outcome.commandTime = monotonicSeconds();
  if (settings.debug) {
    writeSnapshot(blobSnapshot(pipeline, targets, memory.markedSnapshot), blobSnapshotName);
  }
  outcome.endTime = monotonicSeconds();
  return outcome;
}

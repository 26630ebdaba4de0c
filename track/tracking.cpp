/*
 * Carries the tracking settings both ways they are used: written out as command-line text, and
 * applied to a pipeline that then decides each frame. setUpTracking must run before decideFrame,
 * and the reference point it returns is what the caller passes on with each frame.
 */
#include "track/tracking.h"

#include "common/option_values.h"

std::string trackingArguments(const TrackingSettings& settings, TrackingArgumentParts parts) {
  std::string text;
  const auto add = [&text](const std::string& word) { text += (text.empty() ? "" : " ") + word; };
  if (settings.window.hueWrap) add("--hue-wrap");
  if (settings.minArea != defaultMinBlobArea) add("--min-area " + std::to_string(settings.minArea));
  if (settings.maxArea != defaultMaxBlobArea) add("--max-area " + std::to_string(settings.maxArea));
  // Only the kind decides: under referenceDefault the point is not written, whatever it holds.
  if (settings.referenceKind == referenceFixed) add("--ref " + referencePointText(settings.referencePoint));
  if (settings.referenceKind == referenceFrameCentre) add("--ref center");
  if (!settings.region.empty()) add("--region " + regionText(settings.region));
  if (parts == optionsAndBounds) add(colourWindowNumbers(settings.window));
  return text;
}

// The window alone is the settings with every other default.
std::string colourWindowArguments(const ColourWindow& window) {
  TrackingSettings settings;
  settings.window = window;
  return trackingArguments(settings);
}

bool regionFits(const cv::Rect& region, cv::Size frameSize) {
  // Cutting to the frame changes a region that sticks out: x = 600 with width 100 in a 640-wide
  // frame is cut to width 40, so the comparison fails.
  return (region & cv::Rect(cv::Point(), frameSize)) == region;
}

CvPoint2D64f setUpTracking(FramePipeline& pipeline, cv::Size frameSize, const TrackingSettings& settings) {
  setUpFramePipeline(pipeline, frameSize, settings.window);
  pipeline.minArea = settings.minArea;
  pipeline.maxArea = settings.maxArea;
  pipeline.region = settings.region & cv::Rect(cv::Point(), frameSize);
  return settings.referenceKind == referenceFrameCentre ? frameCentre(frameSize.width, frameSize.height)
                                                         : settings.referencePoint;
}

FrameDecision decideFrame(FramePipeline& pipeline, const cv::Mat& frame, CvPoint2D64f reference) {
  FrameDecision decision = FrameDecision();
  decision.chosen = processFrame(pipeline, frame);
  // Without a blob there is no centroid to read, and the steering keeps the zeros set above.
  if (decision.chosen != NULL) decision.steering = steeringLaw(decision.chosen->centroid, reference);
  return decision;
}

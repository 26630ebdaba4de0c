#include "track/tracking.h"

CvPoint2D64f setUpTracking(FramePipeline& pipeline, cv::Size frameSize, const TrackingSettings& settings) {
  setUpFramePipeline(pipeline, frameSize, settings.window);
  pipeline.minArea = settings.minArea;
  pipeline.maxArea = settings.maxArea;
  return settings.referenceKind == referenceFrameCentre ? frameCentre(frameSize.width, frameSize.height)
                                                         : settings.referencePoint;
}

FrameDecision decideFrame(FramePipeline& pipeline, const cv::Mat& frame, CvPoint2D64f reference) {
  FrameDecision decision = FrameDecision();
  decision.chosen = processFrame(pipeline, frame);
  if (decision.chosen != NULL) decision.steering = steeringLaw(decision.chosen->centroid, reference);
  return decision;
}

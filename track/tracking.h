// What every program tracks with, and one frame's decision: the settings of
// the colour window, the blob area bounds and the reference point, the frame
// unit set up from them, and a frame through it to the steering result.
#ifndef HUEPILOT_TRACKING_H
#define HUEPILOT_TRACKING_H

#include <string>

#include <opencv2/core.hpp>
#include <opencv2/core/types_c.h>

#include "track/frame_pipeline.h"
#include "track/steering.h"

// Where the bearing is measured from.
enum ReferenceKind {
  referenceDefault,      // defaultReferencePoint
  referenceFixed,        // the point given
  referenceFrameCentre,  // the centre of the first frame
};

// The tracking settings, as huepilot's options, huepilot-tune's and the
// tuning page's give them; each default is the behaviour without its option.
struct TrackingSettings {
  ColourWindow window = ColourWindow();  // with its hue wrap
  unsigned int minArea = defaultMinBlobArea;  // blob area bounds, inclusive
  unsigned int maxArea = defaultMaxBlobArea;
  ReferenceKind referenceKind = referenceDefault;
  CvPoint2D64f referencePoint = defaultReferencePoint;  // unless referenceFrameCentre
  cv::Rect region;  // --region: the part of the frame tested; empty: all of it
};

// Which of the settings' command-line arguments a text holds.
enum TrackingArgumentParts {
  optionsAndBounds,  // the options, then the window's six bounds
  optionsOnly,       // --hue-wrap, --min-area, --max-area, --ref and --region
};

// The settings as huepilot's command-line arguments, separated by single
// spaces: "--hue-wrap" when the window wraps; "--min-area N" and
// "--max-area N" when they are not the defaults; "--ref X,Y" for a fixed
// point, each coordinate the shortest decimal that reads back as the same
// number, or "--ref center"; "--region X,Y,W,H" for a region; then, with optionsAndBounds, the six bounds
// "hMin hMax sMin sMax vMin vMax" in unsigned decimal. "" when nothing is
// written. huepilot's parser reads the text back into the same settings.
std::string trackingArguments(const TrackingSettings& settings, TrackingArgumentParts parts = optionsAndBounds);

// Whether a region lies inside frames of frameSize.
bool regionFits(const cv::Rect& region, cv::Size frameSize);

// Sets pipeline up for frames of frameSize with the settings' window, area
// bounds and region (cut to the frame), and returns the reference point the bearings are measured
// from: the centre of such a frame for referenceFrameCentre, else the
// settings' point.
CvPoint2D64f setUpTracking(FramePipeline& pipeline, cv::Size frameSize, const TrackingSettings& settings);

// One frame's decision: the largest blob, or NULL when there is none (the
// record belongs to the pipeline's blob set until the next frame), and the
// steering toward it; all zero, the stop command's values, without a blob.
struct FrameDecision {
  const CvBlob* chosen;
  SteeringResult steering;
};

// Runs processFrame on frame (which must fit the pipeline) and the steering
// law on the chosen blob, seen from reference.
FrameDecision decideFrame(FramePipeline& pipeline, const cv::Mat& frame, CvPoint2D64f reference);

#endif

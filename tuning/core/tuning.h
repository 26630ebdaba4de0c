// Choosing the colour window from a picture: a pixel's colour as the
// tracker sees it, a region's HSV statistics and the windows that select it,
// one frame through the tracker's road with its command, and an overlay that
// shows the reference point, the dead zone and the chosen blob.
#ifndef HUEPILOT_TUNING_H
#define HUEPILOT_TUNING_H

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "targets/target_report.h"
#include "track/frame_pipeline.h"
#include "track/steering.h"
#include "track/tracking.h"

// One pixel in blue-green-red and in HSV on OpenCV's 8-bit scale (hue 0-179,
// as cv::cvtColor with COLOR_BGR2HSV gives it).
struct PixelColour {
  cv::Vec3b bgr;
  cv::Vec3b hsv;
};

// The colour of the pixel at (x, y) of an 8-bit blue-green-red frame; the
// point must lie inside the frame.
PixelColour pixelColour(const cv::Mat& bgrFrame, cv::Point at);

// Order statistics of one channel over a region. For hue, min and max are the
// ends of the smallest arc that holds every pixel, so min > max when that arc
// crosses 0/180; the percentiles and median are taken along that arc and
// reported on 0-179.
struct ChannelSummary {
  int min, p5, median, p95, max;
};

struct RegionSummary {
  int pixels;
  ChannelSummary hue, saturation, value;
  bool hueAcrossZero;  // the hue arc of the region crosses 0/180
};

// HSV statistics of region (clipped to the frame) of an 8-bit blue-green-red
// frame. Hue is treated as circular on 0-179.
RegionSummary summariseRegion(const cv::Mat& bgrFrame, cv::Rect region);

// Below this median saturation (of 255) a region is nearly grey: a grey
// pixel's hue is whatever its camera noise makes it, so a window's hue
// bounds mean nothing there and it selects by brightness alone.
const int lowestMeaningfulSaturation = 40;
bool hueMeansNothing(const RegionSummary& summary);

// Colour windows that select region in the frame, best first. [0] is the best
// plain window (hMin <= hMax); when the region's hues cross 0/180, [0] takes
// the side holding more of its pixels and [1] is the wrapped window
// (hueWrap set, hMin > hMax: hue >= hMin or hue <= hMax). Empty when the
// region is. A plain window never goes round 0/180: its hue bounds stop at
// 0 and 179.
std::vector<ColourWindow> suggestWindows(const cv::Mat& bgrFrame, cv::Rect region);

// How much of a region and of the rest of the frame a window selects, as
// shares of their pixels: the pixels huepilot's range test passes, before
// the smoothing.
struct WindowFit {
  double regionShare;
  double restShare;
};
WindowFit measureWindow(const cv::Mat& bgrFrame, const ColourWindow& window, cv::Rect region);

// "huepilot hMin hMax sMin sMax vMin vMax 0" for window, with --hue-wrap
// before the values when the window wraps.
std::string huepilotCommandLine(const ColourWindow& window);
// The same with --region X,Y,W,H before the values for a region.
std::string huepilotCommandLine(const ColourWindow& window, const cv::Rect& region);

// The windows of signatures 2 on as --signature takes them, after a space
// each: " --signature 100,130,140,255,136,255"; "" for none.
std::string signatureArguments(const std::vector<ColourWindow>& signatures);

// The whole command line of window (signature 1) and the signatures after
// it: "huepilot --signature 100,130,140,255,136,255 50 70 150 255 150 255 0".
// The options come before the seven values, after which huepilot reads
// nothing. Without signatures, huepilotCommandLine(window, region).
std::string huepilotCommandLine(const ColourWindow& window, const cv::Rect& region,
                                const std::vector<ColourWindow>& moreSignatures);

// One frame through the tracker: its decision (the chosen, largest, blob or
// NULL, and its steering, zero when nothing is chosen), the blobs left after
// the area filter, the drive command text without its line end, such as
// "D,87,-87" ("D,0,0", the stop command the tracker sends, when nothing is
// chosen), and the point the bearing was measured from.
struct TuningResult {
  FrameDecision decision;  // its blob belongs to the pipeline's blob set
  int blobCount;
  std::string command;
  CvPoint2D64f reference;
  // With several colour signatures, the frame's targets and every
  // signature's window, for their marks; empty otherwise.
  std::vector<TargetReport> targets;
  std::vector<ColourWindow> signatureWindows;
};

// What the tuning programs show of a frame's decision on the pipeline, seen
// from reference: the blobs, the command text.
TuningResult tuningResultOf(const FramePipeline& pipeline, const FrameDecision& decision, CvPoint2D64f reference);

// One frame's decision (decideFrame) on frame, which must fit the pipeline,
// from defaultReferencePoint or from reference.
TuningResult tuneFrame(FramePipeline& pipeline, const cv::Mat& frame);
TuningResult tuneFrame(FramePipeline& pipeline, const cv::Mat& frame, CvPoint2D64f reference);

// Adds to overlay (a copy of the pipeline's working image, the rendered
// frame) the result's reference point, the dead-zone edges as rays from it,
// the line to the chosen blob's centroid, the chosen blob's box, and the
// bearing and command as text; with signature windows, every target's marks
// (drawTargetMarks, targets/target_marks.h).
void drawTuningOverlay(cv::Mat& overlay, const TuningResult& result);

#endif

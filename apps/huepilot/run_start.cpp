#include "apps/huepilot/run_start.h"

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "apps/huepilot/argument_warnings.h"
#include "common/advice.h"
#include "common/clock.h"
#include "common/error_lines.h"
#include "camera/source_advice.h"
#include "geometry/camera_file.h"
#include "track/tracking.h"

// Before the run, where a person reads (common/advice.h): what the seven
// values will do, and the network a closed service lacks.
void warnOfSettings(const CommandLine& options) {
  for (const std::string& warning : argumentWarnings(options.tracking.window, options.ignoredArguments)) {
    printWarning(std::cerr, "huepilot", warning);
  }
  const std::string network = closedNetworkAdvice(options, std::getenv("HUEPILOT_NETWORK"));
  if (!network.empty()) printAdvice(std::cerr, "huepilot", network);
}

// Opens the camera and asks it for the format given, then prints the
// start-up lines: the window and the options on standard output, the camera
// on standard error. The status to end with, with one line, when a pipeline
// did not open or start; 0 when the camera opened.
int openCameraAndReport(Camera& camera, const CommandLine& options) {
  quietCaptureLibrary();  // a source's problems are reported in huepilot's own lines
  const double startSeconds = options.cameraTimeout > 0 ? options.cameraTimeout : defaultPipelineStartSeconds;
  openCamera(camera, options.cameraIndex, options.cameraName, options.capture.api, startSeconds);
  const int status =
      reportSourceNotOpened(std::cerr, camera, options.cameraIndex, options.cameraName, options.capture.api, startSeconds);
  if (status != 0) return status;
  // The format is asked for before the first frame, so the report below and
  // the working images show what the camera gives after the request.
  const std::vector<std::string> captureReport = applyCaptureRequest(camera, options.capture);
  reportColourWindow(std::cout, options.tracking.window);
  reportOptionSettings(std::cout, options);
  reportCamera(std::cerr, camera);
  for (const std::string& reportLine : captureReport) {
    std::cerr << reportLine << std::endl;
  }
  // The report of a source that did not open reads as one that did
  // ("camera opened", zero sizes): the advice names it and what to try.
  if (!cameraOpened(camera)) {
    printAdvice(std::cerr, "huepilot", sourceNotOpenedAdvice(options.cameraIndex, options.cameraName));
  }
  return 0;
}

namespace {

// The region the run tests, into region. A --region that does not lie
// inside the first frame ends the run, with one line, before the first
// command; a kept one that does not (kept at another picture size) gives
// way to the command line's, with one line, as a kept window that cannot
// be used does: the vehicle would not start otherwise, nor its page to
// forget it.
bool firstFrameRegion(const CommandLine& options, const cv::Mat& frame, cv::Rect& region) {
  region = options.tracking.region;
  if (regionFits(region, frame.size())) return true;
  const std::string size = std::to_string(frame.cols) + "x" + std::to_string(frame.rows);
  if (options.regionKept) {
    std::cerr << "huepilot: the region kept in " << options.settingsFile << ", " << regionText(region)
              << ", does not lie inside the " << size << " frame; "
              << (options.givenRegion.empty() ? "the whole frame" : "the command line's region") << " is tested"
              << std::endl;
    region = options.givenRegion;
    if (regionFits(region, frame.size())) return true;
  }
  std::cerr << "huepilot: --region " << regionText(region) << " does not lie inside the " << size << " frame"
            << std::endl;
  return false;
}

// Sizes the working images from the first frame and returns the reference
// point, reported when it is the frame's centre.
CvPoint2D64f startTracking(FramePipeline& pipeline, const cv::Mat& firstFrame, const TrackingSettings& tracking) {
  const CvPoint2D64f reference = setUpTracking(pipeline, firstFrame.size(), tracking);
  if (tracking.referenceKind == referenceFrameCentre) {
    reportReferencePoint(std::cout, reference);
  }
  return reference;
}

// The targets' measure for frames of size, into unit; false, with its line
// on standard error, when the calibration was made at another picture
// size: it holds for that size only.
bool startMeasure(FrameUnitSettings& unit, const CommandLine& options, cv::Size size) {
  std::string problem;
  if (!cameraFitsFrames(options.geometry.camera, size, problem)) {
    std::cerr << "huepilot: " << problem << std::endl;
    return false;
  }
  unit.measure = targetMeasure(options.geometry, size, options.follow.hfovDegrees,
                               options.links.mavlink.optics.verticalFovDegrees);
  return true;
}

}  // namespace

// Reads the first frame, which only sizes the working images (they live
// until the process ends), and sets up what depends on its size: the
// reference point, the targets' measure, the blob picture. The status to
// end with, or 0.
int startFromFirstFrame(FrameFeed& feed, FramePipeline& pipeline, FrameUnitSettings& unit, const CommandLine& options,
                        cv::Mat& frame, CvPoint2D64f& reference) {
  if (!nextFrame(feed, frame, cv::Size(), 0)) return -1;
  TrackingSettings tracking = options.tracking;
  if (!firstFrameRegion(options, frame, tracking.region)) return 1;
  reference = startTracking(pipeline, frame, tracking);
  if (!startMeasure(unit, options, frame.size())) return 1;  // --calibration, --target-size, --camera-height
  // The blob picture is read by the snapshots, the page and the rewind alone.
  pipeline.drawsPicture = unit.debug || options.serve || options.rewindSeconds > 0;
  return 0;
}

// --stats: its lines, as the loop's others, never wait for standard
// error's reader; with several signatures they count each one's targets.
void startStatistics(FrameStats& stats, const CommandLine& options, FrameConsumers& consumers) {
  startFrameStats(stats, options.statsInterval, monotonicSeconds());
  if (!options.targets.signatures.empty()) stats.signatures = 1 + static_cast<int>(options.targets.signatures.size());
  addStatsConsumer(consumers, stats, errorLineStream());
}

// huepilot-tune: helps choose huepilot's colour window from a picture. It
// reads a pixel's colour as huepilot sees it, summarises a region and
// suggests the window that selects it, and runs one frame through
// huepilot's own road of a frame to show the command it would send.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include "common/advice.h"
#include "common/process_start.h"
#include "io/atomic_file.h"
#include "camera/capture.h"
#include "track/frame_pipeline.h"
#include "track/steering.h"
#include "apps/huepilot-tune/calibration.h"
#include "apps/huepilot-tune/tune_options.h"
#include "apps/huepilot-tune/tune_server.h"
#include "tuning/core/tuning.h"

namespace {

const char programName[] = "huepilot-tune";

// Failures of the input or the outputs end the program with status 1, usage
// errors with status 2.
int fail(const std::string& problem) {
  std::cerr << programName << ": " << problem << std::endl;
  return 1;
}

// A usage error: its line, the mending of a common slip and where the
// options are told; the synopsis is --help's.
int usageError(const std::string& problem, const std::string& slip = "") {
  printUsageError(std::cerr, programName, problem, slip);
  return 2;
}

std::string sourceName(const TuneCommandLine& line) {
  return line.cameraIndex >= 0 ? "camera " + std::to_string(line.cameraIndex) : "'" + line.cameraName + "'";
}

// The picture to work on: the image file, or frame N of the camera source,
// read as huepilot reads its frames. False, with problem set, when there is
// none.
bool readPicture(const TuneCommandLine& line, cv::Mat& frame, std::string& problem) {
  if (!line.useCamera) {
    try {
      frame = cv::imread(line.imagePath, cv::IMREAD_COLOR);
    } catch (const cv::Exception&) {
      frame.release();
    }
    if (frame.empty()) {
      problem = "cannot read an image from '" + line.imagePath + "'";
      return false;
    }
    return true;
  }
  cv::VideoCapture capture;
  openCamera(capture, line.cameraIndex, line.cameraName);
  if (!capture.isOpened()) {
    problem = "cannot open " + sourceName(line);
    return false;
  }
  // Frames before N are dropped, stopping at the end of a file rather than
  // asking past it for as many frames as N says.
  bool more = true;
  for (int n = 1; n < line.frameNumber && more; ++n) more = capture.grab();
  if (!more || !capture.read(frame) || frame.empty()) {
    problem = "no frame " + std::to_string(line.frameNumber) + " from " + sourceName(line);
    return false;
  }
  if (frame.type() != CV_8UC3) {
    problem = "frame " + std::to_string(line.frameNumber) + " from " + sourceName(line) +
              " is not 8-bit blue-green-red";
    return false;
  }
  return true;
}

std::string percent(double share) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %%", 100.0 * share);
  return text;
}

std::string triple(const cv::Vec3b& v) {
  return std::to_string(v[0]) + " " + std::to_string(v[1]) + " " + std::to_string(v[2]);
}

void printChannel(const char* name, const ChannelSummary& c) {
  char text[160];
  std::snprintf(text, sizeof text, "  %-10s  min %3d  p5 %3d  median %3d  p95 %3d  max %3d", name, c.min, c.p5,
                c.median, c.p95, c.max);
  std::cout << text;
}

void printFit(const cv::Mat& frame, const ColourWindow& window, cv::Rect region) {
  const WindowFit fit = measureWindow(frame, window, region);
  std::cout << "  selects " << percent(fit.regionShare) << " of the region and " << percent(fit.restShare)
            << " of the rest of the picture" << std::endl;
}

std::string outsideProblem(const std::string& what, const cv::Mat& frame) {
  return what + " lies outside the " + std::to_string(frame.cols) + "x" + std::to_string(frame.rows) + " picture";
}

// The region of the picture that --rect names; empty when it lies outside.
cv::Rect clippedRegion(const cv::Mat& frame, cv::Rect asked) { return asked & cv::Rect(0, 0, frame.cols, frame.rows); }

// The command line of window to paste, after indent; a window that selects
// none of the region gets a note instead, as pasting it would find nothing.
void printCommandLine(const cv::Mat& frame, const ColourWindow& window, cv::Rect region, const char* indent) {
  if (measureWindow(frame, window, region).regionShare > 0) {
    std::cout << indent << huepilotCommandLine(window) << std::endl;
  } else {
    std::cout << indent << "note: this window selects none of the region: no command line for it" << std::endl;
  }
}

void describeRegion(const cv::Mat& frame, cv::Rect asked) {
  const cv::Rect region = clippedRegion(frame, asked);
  const RegionSummary summary = summariseRegion(frame, region);
  std::cout << "region " << region.x << "," << region.y << "," << region.width << "," << region.height << ": "
            << summary.pixels << " pixels" << (region != asked ? " (clipped to the picture)" : "") << std::endl;
  printChannel("hue", summary.hue);
  std::cout << (summary.hueAcrossZero ? "  (across 0/180)" : "") << std::endl;
  printChannel("saturation", summary.saturation);
  std::cout << std::endl;
  printChannel("value", summary.value);
  std::cout << std::endl;
  if (hueMeansNothing(summary)) {
    std::cout << "note: the region is nearly grey (median saturation " << summary.saturation.median << ", below "
              << lowestMeaningfulSaturation << "): its hue means nothing, and a window on it selects by brightness"
              << " alone; choose a more colourful target or light" << std::endl;
  }

  const std::vector<ColourWindow> windows = suggestWindows(frame, region);
  std::cout << "suggested window: " << colourWindowArguments(windows[0]) << std::endl;
  printFit(frame, windows[0], region);
  if (windows.size() > 1) {
    // Across 0/180 the plain window holds one side; huepilot's --hue-wrap
    // takes both.
    const ColourWindow& wrapped = windows[1];
    std::cout << "note: the region's hues lie on both sides of 0/180; the window above holds the side with"
              << " more of them" << std::endl;
    std::cout << "wrapped window: " << colourWindowArguments(wrapped) << " (hue >= " << wrapped.hMin << " or hue <= "
              << wrapped.hMax << ")" << std::endl;
    printFit(frame, wrapped, region);
    printCommandLine(frame, wrapped, region, "  ");
  }
  printCommandLine(frame, windows[0], region, "");
}

int runWindow(const cv::Mat& frame, const TuneCommandLine& line) {
  const TrackingSettings& tracking = line.tracking;
  FramePipeline pipeline;
  const CvPoint2D64f reference = setUpTracking(pipeline, frame.size(), tracking);
  const TuningResult result = tuneFrame(pipeline, frame, reference);

  const CvPoint2D64f centre = frameCentre(frame.cols, frame.rows);
  if (reference.x != centre.x || reference.y != centre.y) {
    std::cout << "note: bearings are measured from (" << reference.x << ", " << reference.y
              << "), which is not the centre of the " << frame.cols << "x" << frame.rows << " picture" << std::endl;
  }
  std::cout << "window: " << colourWindowArguments(tracking.window) << std::endl;
  if (line.areaGiven) {
    std::cout << "blob area: " << tracking.minArea << " to " << tracking.maxArea << " pixels" << std::endl;
  }
  if (tracking.referenceKind != referenceDefault) std::cout << "reference point: " << reference.x << ", " << reference.y << std::endl;
  std::cout << "blobs: " << result.blobCount << std::endl;
  if (result.decision.chosen == NULL) {
    std::cout << "chosen blob: none" << std::endl;
  } else {
    const CvBlob& blob = *result.decision.chosen;
    std::cout << "chosen blob: area " << blob.area << ", centroid (" << blob.centroid.x << ", " << blob.centroid.y
              << "), bearing " << result.decision.steering.bearing << std::endl;
  }
  std::cout << "command: " << result.command << std::endl;

  if (line.outPrefix.empty()) return 0;
  cv::Mat overlay = pipeline.working.clone();
  drawTuningOverlay(overlay, result);
  const std::string maskPath = line.outPrefix + "-mask.png";
  const std::string overlayPath = line.outPrefix + "-overlay.png";
  for (const auto& output : {std::make_pair(maskPath, &pipeline.mask), std::make_pair(overlayPath, &overlay)}) {
    bool written = false;
    try {
      std::vector<uchar> png;  // replaced whole, never through a link of that name
      written = cv::imencode(".png", *output.second, png) && replaceKeptFile(output.first.c_str(), png.data(), png.size());
    } catch (const cv::Exception&) {
      written = false;
    }
    if (!written) return fail("cannot write '" + output.first + "'");
    std::cout << "wrote " << output.first << std::endl;
  }
  return 0;
}

// The page's server settings from the command line: its address, the
// picture or camera, the window (a starting one where none was given) and
// the signatures.
TuningServerOptions tuningServerOptions(const TuneCommandLine& line) {
  TuningServerOptions options;
  options.address = line.serveAddress;
  options.port = line.servePort;
  options.imagePath = line.imagePath;
  options.cameraIndex = line.cameraIndex;
  options.cameraName = line.cameraName;
  options.tracking = line.tracking;
  options.signatures = line.signatures;
  if (!line.hasWindow) options.tracking.window = defaultServeWindow;
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  prepareProcessStart(programName);
  // The picture's problems are reported in one line of this program's own,
  // without the messages of OpenCV and of its video decoder.
  quietCaptureLibrary();

  TuneCommandLine line;
  std::string problem;
  switch (parseTuneCommandLine(argc, argv, line, problem)) {
    case parseHelp:
      printTuneHelp(std::cout);
      return 0;
    case parseVersion:
      std::cout << programName << " " << HUEPILOT_VERSION << std::endl;
      return 0;
    case parseError:
      return usageError(problem, tuneSlipAdvice(argc, argv));
    case parseRun:
      break;
  }

  if (!line.calibrationPictures.empty()) {
    return runCalibration(line.calibrationPictures, line.board, line.square, line.outPrefix, std::cout, std::cerr);
  }
  if (line.serve) return runTuningServer(tuningServerOptions(line), std::cout, std::cerr);

  cv::Mat frame;
  if (!readPicture(line, frame, problem)) return fail(problem);
  // The points and the region are checked against the picture before
  // anything is printed.
  for (const cv::Point& at : line.points) {
    if (at.x >= frame.cols || at.y >= frame.rows) {
      return usageError(outsideProblem("--at " + std::to_string(at.x) + "," + std::to_string(at.y), frame));
    }
  }
  if (line.hasRect && clippedRegion(frame, line.rect).area() == 0) {
    const cv::Rect& r = line.rect;
    return usageError(outsideProblem("--rect " + std::to_string(r.x) + "," + std::to_string(r.y) + "," +
                                         std::to_string(r.width) + "," + std::to_string(r.height),
                                     frame));
  }
  std::cout << "picture: " << (line.useCamera ? "frame " + std::to_string(line.frameNumber) + " of " + sourceName(line)
                                              : "'" + line.imagePath + "'")
            << ", " << frame.cols << "x" << frame.rows << std::endl;
  for (const cv::Point& at : line.points) {
    const PixelColour colour = pixelColour(frame, at);
    std::cout << "at " << at.x << "," << at.y << ": BGR " << triple(colour.bgr) << ", HSV " << triple(colour.hsv)
              << std::endl;
  }
  if (line.hasRect) describeRegion(frame, line.rect);
  if (line.hasWindow) return runWindow(frame, line);
  return 0;
}

// huepilot-tune's command line: the picture (an image file or a frame of a
// camera source) and what to do with it.
#ifndef HUEPILOT_TUNE_OPTIONS_H
#define HUEPILOT_TUNE_OPTIONS_H

#include <ostream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "common/option_engine.h"
#include "common/serve_address.h"
#include "camera/capture.h"
#include "track/tracking.h"

// The frame of a camera source taken by default: the first one huepilot
// processes (it sizes its images from the first and drops framesSkipped
// more), by when a camera's exposure has settled.
const int defaultTuneFrame = 1 + framesSkipped + 1;

struct TuneCommandLine {
  std::string imagePath;  // the picture, when no camera is given
  bool useCamera = false;
  int cameraIndex = -1;    // as huepilot's --camera: an index when >= 0,
  std::string cameraName;  // else a path, video file or sequence pattern
  int frameNumber = defaultTuneFrame;  // counted from 1
  bool frameGiven = false;

  std::vector<cv::Point> points;  // --at, in the order given
  bool hasRect = false;
  cv::Rect rect;
  bool hasWindow = false;
  // The window of --window with --hue-wrap; --min-area, --max-area and
  // --ref (center: the picture's centre), as huepilot's options of the same
  // names.
  TrackingSettings tracking;
  bool areaGiven = false;  // --min-area or --max-area was given
  std::string outPrefix;  // --out, empty when not given

  bool serve = false;  // --serve: the live tuning page
  std::string serveAddress;
  int servePort = 0;
  // With --serve, the windows of --signature, as huepilot's: signatures 2
  // and on, which go round the hue circle when hMin lies above hMax.
  std::vector<ColourWindow> signatures;

  // --calibrate PICTURES --board COLSxROWS --square METRES --out FILE: the
  // camera's calibration from pictures of a chessboard.
  std::string calibrationPictures;  // empty: no calibration
  cv::Size board;                   // the board's inner corners, columns x rows
  double square = 0;                // a square's side, metres
};

// The window the tuning page starts with when --window is not given: every
// hue, strong colours, no dark pixels.
const ColourWindow defaultServeWindow = {0, highestHueBound, 100, 255, 80, 255};

// What --serve runs with: where the page listens, the source and the
// tracking settings (tune_main.cpp fills it from the command line).
struct TuningServerOptions {
  std::string address = defaultServeAddress;  // where to listen
  int port = 0;                        // 0: a free port of the system's choice
  // The source: a still image when imagePath is set, else the capture
  // device index when cameraIndex >= 0, else cameraName (a device path, a
  // clip or an image sequence; clips and sequences loop).
  std::string imagePath;
  int cameraIndex = -1;
  std::string cameraName;
  // The window at start, and as huepilot's --min-area, --max-area and --ref.
  TrackingSettings tracking = {ColourWindow{0, highestHueBound, 0, highestChannelBound, 0, highestChannelBound},
                               defaultMinBlobArea, defaultMaxBlobArea, referenceDefault, defaultReferencePoint,
                               cv::Rect()};
  // The windows of signatures 2 on at start; none: the page tunes one window.
  std::vector<ColourWindow> signatures;
};

// Fills line from argv. On parseError, problem holds a one-line description.
ParseOutcome parseTuneCommandLine(int argc, char** argv, TuneCommandLine& line, std::string& problem);

// For a usage error, what to do when it comes from the common slip of
// --window's six values written together, with commas or in one argument
// with spaces ("--window 8,24,150,255,120,255" or "--window=8,24,..."),
// checked by parsing the mended line: "--window's six values go apart, one
// argument each: huepilot-tune ... --window 8 24 150 255 120 255 ...". ""
// for any other error.
std::string tuneSlipAdvice(int argc, char** argv);

const char* tuneUsageLine();
void printTuneHelp(std::ostream& out);

#endif

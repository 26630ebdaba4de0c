// Command line: options first, then the seven integers
// hMin hMax sMin sMax vMin vMax debugMode.
#ifndef HUEPILOT_OPTIONS_H
#define HUEPILOT_OPTIONS_H

#include <ostream>
#include <string>

#include <opencv2/core/types_c.h>

#include "io/capture.h"

// Where the bearing is measured from.
enum ReferenceKind {
  referenceDefault,      // (320, 240)
  referenceFixed,        // the point given
  referenceFrameCentre,  // the centre of the first frame
};

struct CommandLine {
  // The camera: a device index when cameraIndex >= 0, else cameraName
  // (a device path, a video file, an image-sequence pattern).
  int cameraIndex;
  std::string cameraName;
  char* serialPath;      // an argv element, or NULL for the default device
  unsigned int baudCode;  // terminal speed code, such as B230400
  // hMin, hMax, sMin, sMax, vMin, vMax; -1 stands for 4294967295.
  unsigned int bounds[6];
  int debugMode;  // debug output when 1

  // Opt-in settings; each default keeps the behaviour without its option.
  bool hueWrap;                  // --hue-wrap: hMin above hMax wraps round
  bool areaGiven;                // --min-area or --max-area was given
  unsigned int minArea, maxArea;  // blob area bounds, inclusive
  ReferenceKind referenceKind;   // --ref
  CvPoint2D64f referencePoint;   // with referenceFixed
  CaptureRequest capture;        // --camera-api, --size, --fps, --fourcc, --camera-control
  double statsInterval;          // --stats seconds; 0: no statistics
  bool reopenSerial;             // --reopen-serial: reopen a line that hung up
  bool stopOnExit;               // --stop-on-exit: a last stop command on every exit
  double cameraTimeout;          // --camera-timeout seconds; 0: a stalled camera is not watched
  bool reopenCamera;             // --reopen-camera: reopen a stalled camera rather than end
};

enum ParseOutcome { parseRun, parseHelp, parseVersion, parseError };

// Fills line from argv. On parseError, problem holds a one-line description.
ParseOutcome parseCommandLine(int argc, char** argv, CommandLine& line, std::string& problem);

// The terminal speed code for a rate in bits per second, or 0 when the
// terminal interface has none.
unsigned int baudCodeForRate(long bitsPerSecond);

const char* usageLine();
void printHelp(std::ostream& out);

// The start-up lines of the opt-in settings given, after the colour window's
// lines; nothing when none was given. A frame-centre reference point is
// reported once the first frame is known.
void reportOptionSettings(std::ostream& out, const CommandLine& line);

#endif

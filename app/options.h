// Command line: options first, then the seven integers
// hMin hMax sMin sMax vMin vMax debugMode.
#ifndef HUEPILOT_OPTIONS_H
#define HUEPILOT_OPTIONS_H

#include <ostream>
#include <string>

#include "common/option_engine.h"
#include "drive/follow.h"
#include "io/capture.h"
#include "track/tracking.h"

// The saves kept in the rewind directory without --rewind-keep: the oldest
// go, so repeated saves cannot fill the disk.
const int defaultRewindKeep = 8;

struct CommandLine {
  // The camera: a device index when cameraIndex >= 0, else cameraName
  // (a device path, a video file, an image-sequence pattern).
  int cameraIndex;
  std::string cameraName;
  char* serialPath;      // an argv element, or NULL for the default device
  unsigned int baudCode;  // terminal speed code, such as B230400
  // The window's bounds from the integers (-1 stands for 4294967295) and
  // --hue-wrap; --min-area, --max-area and --ref.
  TrackingSettings tracking;
  int debugMode;  // debug output when 1

  // Opt-in settings; each default keeps the behaviour without its option.
  bool areaGiven;                // --min-area or --max-area was given
  CaptureRequest capture;        // --camera-api, --size, --fps, --fourcc, --camera-control
  double statsInterval;          // --stats seconds; 0: no statistics
  bool reopenSerial;             // --reopen-serial: reopen a line that hung up
  bool stopOnExit;               // --stop-on-exit: a last stop command on every exit
  double rewindSeconds;          // --rewind: seconds of processed frames kept; 0: none
  std::string rewindDir;         // --rewind-dir: where saves go; empty: the working directory
  bool rewindOnExit;             // --rewind-on-exit: a save at the end of the run
  unsigned int rewindMegabytes;  // --rewind-memory: bound on the compressed frames kept
  int rewindKeep;                // --rewind-keep: the saves kept in the rewind directory
  double cameraTimeout;          // --camera-timeout seconds; 0: a stalled camera is not watched
  bool reopenCamera;             // --reopen-camera: reopen a stalled camera rather than end
  bool serve;                    // --serve: the tuning page while driving
  std::string serveAddress;      // its address and port
  int servePort;
  bool serveRequired;            // --serve-required: a page that cannot be served ends start-up
  std::string settingsFile;      // --settings-file: the kept window's file; empty: none
  bool driveFollow;              // --drive follow; false: the turning law (--drive turn)
  int every;                     // --every: one camera frame in every processed (6: five skipped)
  FollowSettings follow;         // --follow-width, --hfov, --max-speed, ... --seek-seconds, and --hold
  bool followGiven;              // one of the follow controller's own options was given
  bool holdGiven;                // --hold was given
};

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

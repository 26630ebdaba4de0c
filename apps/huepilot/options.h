// Command line: options first, then the seven integers
// hMin hMax sMin sMax vMin vMax debugMode.
#ifndef HUEPILOT_OPTIONS_H
#define HUEPILOT_OPTIONS_H

#include <ostream>
#include <string>
#include <vector>

#include "geometry/target_geometry.h"
#include "apps/huepilot/link_options.h"
#include "common/option_engine.h"
#include "drive/follow.h"
#include "camera/capture.h"
#include "camera/played_source.h"
#include "drive_line/serial_line.h"
#include "rewind/rewind_settings.h"
#include "targets/frame_targets.h"
#include "track/tracking.h"

// The camera huepilot opens without --camera: device index 1.
const int defaultCameraIndex = 1;


// huepilot's settings; each default is the behaviour without its option.
struct CommandLine {
  // The camera: a device index when cameraIndex >= 0, else cameraName
  // (a device path, a video file, an image-sequence pattern).
  int cameraIndex = defaultCameraIndex;
  std::string cameraName;
  char* serialPath = NULL;  // an argv element, or NULL for defaultSerialPath
  unsigned int baudCode = baudCodeForRate(defaultBaudRate);  // terminal speed code, such as B230400
  // The window's bounds from the integers (-1 stands for 4294967295) and
  // --hue-wrap; --min-area, --max-area and --ref.
  TrackingSettings tracking;
  int debugMode = 0;  // debug output when 1

  // Opt-in settings.
  bool areaGiven = false;          // --min-area or --max-area was given
  CaptureRequest capture;          // --camera-api, --size, --fps, --fourcc, --camera-control
  double statsInterval = 0;        // --stats seconds; 0: no statistics
  bool reopenSerial = false;       // --reopen-serial: reopen a line that hung up
  bool stopOnExit = false;         // --stop-on-exit: a last stop command on every exit
  double rewindSeconds = 0;        // --rewind: seconds of processed frames kept; 0: none
  std::string rewindDir;           // --rewind-dir: where saves go; empty: the working directory
  bool rewindOnExit = false;       // --rewind-on-exit: a save at the end of the run
  unsigned int rewindMegabytes = defaultRewindMegabytes();  // --rewind-memory: bound on the compressed frames kept
  bool rewindMemoryGiven = false;  // --rewind-memory was given
  int rewindKeep = defaultRewindKeep;  // --rewind-keep: the saves kept in the rewind directory
  bool rewindKeepGiven = false;    // --rewind-keep was given
  double cameraTimeout = 0;        // --camera-timeout seconds; 0: a stalled camera is not watched
  bool reopenCamera = false;       // --reopen-camera: reopen a stalled camera rather than end
  PlaySettings play;               // --realtime, --loop: a file or sequence played as a live camera, over again
  bool serve = false;              // --serve: the tuning page while driving
  std::string serveAddress;        // its address and port
  int servePort = 0;
  bool serveRequired = false;      // --serve-required: a page that cannot be served ends start-up
  std::string settingsFile;        // --settings-file: the kept window's file; empty: none
  // Set at start when the settings file's region replaced tracking.region:
  // then givenRegion is --region's, which a kept region that does not fit
  // the frames gives way to.
  bool regionKept = false;
  cv::Rect givenRegion;
  // --signature, --min-fullness, --aspect, --target, --target-signature, --hold
  TargetSettings targets;
  std::string blobsOut;            // --blobs-out: the targets' JSON lines; empty: none
  bool driveFollow = false;        // --drive follow; false: the turning law (--drive turn)
  int every = framesSkipped + 1;   // --every: one camera frame in every processed (6: five skipped)
  FollowSettings follow = defaultFollowSettings();  // --follow-width, --hfov, --max-speed, ... --seek-seconds; its hold is --hold's
  bool followGiven = false;        // one of the follow controller's own options was given
  LinkSettings links;              // --hfov, --vfov, --mavlink, --blocks-serial, --mqtt and theirs
  std::vector<std::string> ignoredArguments;  // those after the seven values, which the run ignores
  bool followWidthGiven = false;   // --follow-width was given
  GeometrySettings geometry;       // --calibration, --target-size, --camera-height, --camera-pitch, --target-height
};

// Fills options from argv. On parseError, problem holds a one-line description.
ParseOutcome parseCommandLine(int argc, char** argv, CommandLine& options, std::string& problem);

const char* usageLine();
void printHelp(std::ostream& out);

// The start-up lines of the opt-in settings given, after the colour window's
// lines; nothing when none was given. A frame-centre reference point is
// reported once the first frame is known.
void reportOptionSettings(std::ostream& out, const CommandLine& options);

#endif

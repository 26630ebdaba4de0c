// A camera that stalls or is lost (--camera-timeout): a deadline that the
// frame loop renews with every frame it reads. When it passes, the stop
// command goes out and one line is reported; the run then ends with status
// 3, or with reopening on, the source is closed and opened again about once
// a second until frames return, and one more line says so. A read that
// never returns is caught too: the deadline is also watched from a thread
// of its own (frame_feed.h). This part holds the rules, with the camera,
// the clock and the stall's actions passed in.
#ifndef HUEPILOT_CAMERA_WATCH_H
#define HUEPILOT_CAMERA_WATCH_H

#include <signal.h>

#include <atomic>
#include <ostream>
#include <string>

#include <opencv2/core.hpp>

#include "camera/capture.h"
#include "common/reopen_throttle.h"

// The exit status of a run ended by a stalled camera.
const int cameraStallStatus = 3;
// Between two failed reads, so that a source that fails at once (the end of
// a pipeline, an unplugged device) is not asked in a busy loop.
const double failedReadPauseSeconds = 0.02;

// The camera and the clock, as the watch uses them.
struct CameraCalls {
  // Grabs and drops skip frames, then reads one as readFrame does.
  FrameRead (*read)(void* context, cv::Mat& frame, cv::Size expected, int skip);
  // Closes the source and opens it again with the command line's requests.
  void (*reopen)(void* context);
  double (*now)(void* context);  // monotonic seconds
  void (*pause)(void* context, double seconds);
  void* context;
};

// What a stall does. All three must be async-signal-safe: they may run in a
// signal handler that interrupted a read.
struct StallActions {
  void (*stop)(void* context, bool runGoesOn);  // the stop command
  void (*report)(void* context, const char* line);  // one line, with its newline
  void (*end)(void* context, int status);  // ends the process
  void* context;
};

struct CameraWatch {
  double timeout = 0;  // seconds; 0: the camera is not watched
  bool reopen = false;
  bool live = false;  // a device or a pipeline: a failed read is not the end of a clip
  StallActions actions = {};
  // The monotonic time by which the next frame must come, in microseconds;
  // stallDeclared once a stall was declared and no frame has come since.
  std::atomic<long long> deadline{0};
  // Set by the stall's actions on the main thread, cleared when frames return.
  volatile sig_atomic_t outage = 0;
  // Reopens about once a second; counted from the clock's origin, as the
  // first outage's first reopen waits a second too.
  ReopenThrottle reopenThrottle = ReopenThrottle{0};
  long reopenAttempts = 0;  // in the current outage
  char stallLine[200] = "";  // the report, made ready: a signal handler cannot format it
};

const long long stallDeclared = -1;

// Sets the watch up at now: the first frame is due timeout seconds later.
void startCameraWatch(CameraWatch& watch, double timeout, bool reopen, bool live, const StallActions& actions,
                      double now);

// True, once per outage, when the deadline has passed at now: the caller
// then acts on the stall (actOnStall), itself or through the main thread.
// Safe to call from any thread.
bool declareStallIfDue(CameraWatch& watch, double now);

// The stall's actions: the stop command, the report, then the end of the
// run or the start of the outage. Async-signal-safe.
void actOnStall(CameraWatch& watch);

// The next frame, from a watched camera: failed reads of a live source are
// tried again until a frame comes, the stall having been acted on when the
// deadline passed, and with reopening, the source reopened about once a
// second meanwhile. When frames return after an outage, err gets one line.
// False, as for an unwatched camera, for a malformed frame (reported by the
// read) and for the end of a file (reported here as "frame not grabbed
// properly").
bool nextWatchedFrame(CameraWatch& watch, const CameraCalls& calls, cv::Mat& frame, cv::Size expected, int skip,
                      std::ostream& err);

#endif

#include "camera/frame_feed.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <iostream>
#include <thread>

#include "common/clock.h"
#include "common/error_lines.h"
#include "common/signals.h"
#include "io/atomic_file.h"
#include "drive_line/drive_link.h"

namespace {

// The watchdog thread checks the deadline this often at most.
const double watchdogPeriodSeconds = 0.05;
// A watched pipeline's read returns after this long without a frame, so
// that the watch, not the read, decides what a stall does.
const double watchedReadWaitSeconds = 0.1;

FrameFeed* watchedFeed = nullptr;
pthread_t mainThread;
// Set by the watchdog thread before it signals the main thread, so that a
// stray cameraStallSignal from outside does nothing.
volatile sig_atomic_t stallPending = 0;

void pauseFor(double seconds) {
  timespec pause;
  pause.tv_sec = static_cast<time_t>(seconds);
  pause.tv_nsec = static_cast<long>((seconds - static_cast<double>(pause.tv_sec)) * 1e9);
  while (nanosleep(&pause, &pause) != 0) {
  }
}

const PlayClock monotonicPlayClock = {monotonicSeconds, pauseFor};

// The next frame, of a played source as --loop and --realtime have it.
FrameRead readPlayed(FrameFeed& feed, cv::Mat& frame, cv::Size expected, int skip) {
  FrameRead read = readNextFrame(*feed.camera, frame, expected, skip);
  if (read == frameMissing && feed.play.settings.loop) {
    reopenCamera(*feed.camera, feed.index, feed.name, feed.request.api, defaultPipelineStartSeconds);
    read = readNextFrame(*feed.camera, frame, expected, skip);
  }
  if (read == frameRead) feed.playedAt = awaitPlayedFrames(feed.play, skip + 1, monotonicPlayClock);
  return read;
}

// grabNextFrame's way with a played source: a missing frame is the same line.
bool grabPlayedFrame(FrameFeed& feed, cv::Mat& frame, cv::Size expected, int skip) {
  const FrameRead read = readPlayed(feed, frame, expected, skip);
  if (read == frameMissing) std::cerr << "frame not grabbed properly" << std::endl;
  return read == frameRead;
}

bool playing(const FrameFeed& feed) { return feed.play.settings.realtime || feed.play.settings.loop; }

FrameRead readLive(void* context, cv::Mat& frame, cv::Size expected, int skip) {
  FrameFeed& feed = *static_cast<FrameFeed*>(context);
  return playing(feed) ? readPlayed(feed, frame, expected, skip) : readNextFrame(*feed.camera, frame, expected, skip);
}

void reopenLive(void* context) {
  FrameFeed& feed = *static_cast<FrameFeed*>(context);
  // A pipeline rebuilt has as long to start as a frame has to come.
  reopenCamera(*feed.camera, feed.index, feed.name, feed.request.api, feed.watch.timeout);
  applyCaptureRequest(*feed.camera, feed.request);  // reported at start-up; the outage has its own line
}

double nowLive(void*) { return monotonicSeconds(); }
void pauseLive(void*, double seconds) { pauseFor(seconds); }

void stopLine(void*, bool runGoesOn) {
  if (runGoesOn) {
    sendOutageStopCommand();
  } else {
    sendStopCommand();
  }
}

void reportLine(void*, const char* line) {
  const ssize_t ignored = write(STDERR_FILENO, line, std::strlen(line));
  (void)ignored;
}

void endRun(void*, int status) {
  removeReplacementInFlight();
  _exit(status);
}

void onStallSignal(int) {
  if (!stallPending || watchedFeed == nullptr) return;
  stallPending = 0;
  const int savedErrno = errno;
  actOnStall(watchedFeed->watch);
  errno = savedErrno;
}

// The watchdog thread: the main thread takes every signal, this one none.
void watchDeadline() {
  for (;;) {
    if (declareStallIfDue(watchedFeed->watch, monotonicSeconds())) {
      stallPending = 1;
      pthread_kill(mainThread, cameraStallSignal);
    }
    pauseFor(watchdogPeriodSeconds);
  }
}

}  // namespace

void startFrameFeed(FrameFeed& feed, Camera& camera, int index, const std::string& name,
                    const CaptureRequest& request, double timeout, bool reopen, bool wantCaptureTime) {
  feed.camera = &camera;
  feed.index = index;
  feed.name = name;
  feed.request = request;
  feed.wantCaptureTime = wantCaptureTime;
  feed.captureTime = std::nan("");
  if (timeout <= 0) return;
  camera.readWait = watchedReadWaitSeconds;
  watchedFeed = &feed;
  mainThread = pthread_self();
  struct sigaction action = {};
  action.sa_handler = onStallSignal;
  action.sa_mask = exitSignalSet();  // one handler at a time
  action.sa_flags = SA_RESTART;
  sigaction(cameraStallSignal, &action, NULL);
  startCameraWatch(feed.watch, timeout, reopen, isLiveSource(index, name, request.api),
                   StallActions{stopLine, reportLine, endRun, nullptr}, monotonicSeconds());
  startWithSignalsBlocked([] { std::thread(watchDeadline).detach(); });
}

bool nextFrame(FrameFeed& feed, cv::Mat& frame, cv::Size expected, int skip) {
  bool read;
  if (feed.watch.timeout <= 0) {
    read = playing(feed) ? grabPlayedFrame(feed, frame, expected, skip)
                         : grabNextFrame(*feed.camera, frame, expected, skip);
  } else {
    const CameraCalls calls = {readLive, reopenLive, nowLive, pauseLive, &feed};
    read = nextWatchedFrame(feed.watch, calls, frame, expected, skip, errorLineStream());
  }
  const bool realtime = feed.play.settings.realtime;
  if (read && feed.wantCaptureTime) {
    feed.captureTime = realtime ? feed.playedAt : frameCaptureTime(*feed.camera, monotonicSeconds());
  }
  if (read) feed.droppedFrames = cameraDroppedFrames(*feed.camera);
  if (read && feed.wantStreamTime) {
    feed.streamTime = realtime ? feed.playedAt : frameSourceTime(*feed.camera, monotonicSeconds());
  }
  return read;
}

int reportSourceNotOpened(std::ostream& err, const Camera& camera, int index, const std::string& name, int api,
                          double startSeconds) {
  const std::string line = sourceNotOpenedLine(camera, index, name, api);
  if (!line.empty()) {
    err << line << std::endl;
    return 255;
  }
  if (cameraStillStarting(camera)) {
    err << "camera: the GStreamer pipeline gave no frame within " << startSeconds << " s of its start: ending with status "
        << cameraStallStatus << std::endl;
    return cameraStallStatus;
  }
  return 0;
}

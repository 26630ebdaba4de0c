/*
 * Keeps a deadline that good frames push forward, and turns a missed one into a single stall.
 * startCameraWatch must run first; nextWatchedFrame then reads, renews, declares and acts in one
 * loop, while another thread may also call declareStallIfDue. They share the atomic deadline,
 * where stallDeclared marks a stall already claimed.
 */
#include "camera/camera_watch.h"

#include <cstdio>

namespace {

long long microseconds(double seconds) { return static_cast<long long>(seconds * 1e6); }

// Overwrites stallDeclared too, which lets a later outage be declared. With a timeout of 2, a
// frame at 10 s stores 12000000.
void renewDeadline(CameraWatch& watch, double now) { watch.deadline.store(microseconds(now + watch.timeout)); }

}  // namespace

void startCameraWatch(CameraWatch& watch, double timeout, bool reopen, bool live, const StallActions& actions,
                      double now) {
  watch.timeout = timeout;
  watch.reopen = reopen;
  watch.live = live;
  watch.actions = actions;
  watch.outage = 0;
  watch.reopenAttempts = 0;
  std::snprintf(watch.stallLine, sizeof watch.stallLine, "camera: no frame for %g s: stop command sent, %s\n",
                timeout, reopen ? "reopening the source about once a second" : "ending with status 3");
  // Stored last, after the fields that acting on a stall needs.
  renewDeadline(watch, now);
}

bool declareStallIfDue(CameraWatch& watch, double now) {
  long long due = watch.deadline.load();
  // A frame that renews the deadline meanwhile makes the exchange fail: no
  // stall is declared on a deadline that no longer holds.
  return due != stallDeclared && microseconds(now) >= due &&
         watch.deadline.compare_exchange_strong(due, stallDeclared);
}

// The stop command goes first, so neither reporting nor ending the run delays it.
void actOnStall(CameraWatch& watch) {
  const StallActions& a = watch.actions;
  a.stop(a.context, watch.reopen);
  a.report(a.context, watch.stallLine);
  if (!watch.reopen) {
    a.end(a.context, cameraStallStatus);
    return;  // only where end returns (tests)
  }
  watch.outage = 1;
  watch.reopenAttempts = 0;
}

bool nextWatchedFrame(CameraWatch& watch, const CameraCalls& calls, cv::Mat& frame, cv::Size expected, int skip,
                      std::ostream& err) {
  for (;;) {
    const FrameRead outcome = calls.read(calls.context, frame, expected, skip);
    // Taken after the read, so time spent blocked in it counts towards the deadline.
    const double now = calls.now(calls.context);
    if (outcome == frameRead) {
      renewDeadline(watch, now);
      if (watch.outage) {
        watch.outage = 0;
        err << "camera: frames again";
        if (watch.reopenAttempts > 0) {
          err << " after " << watch.reopenAttempts << (watch.reopenAttempts == 1 ? " reopen" : " reopens");
        }
        err << std::endl;
      }
      return true;
    }
    if (outcome == frameMalformed) {
      return false;
    }
    if (!watch.live) {
      err << "frame not grabbed properly" << std::endl;
      return false;
    }
    if (declareStallIfDue(watch, now)) {
      actOnStall(watch);
    }
    // A due reopen replaces the pause; other failed reads wait briefly before the next try.
    if (watch.outage && reopenDue(watch.reopenThrottle, now)) {
      ++watch.reopenAttempts;
      calls.reopen(calls.context);
    } else {
      calls.pause(calls.context, failedReadPauseSeconds);
    }
  }
}

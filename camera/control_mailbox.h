// Camera controls asked for from outside the frame loop (the tuning page's
// server) on their way to the loop, which owns the camera and sets them
// between two frames: no other thread touches the capture. The loop's
// report of the last ones set is kept for the asker to read.
#ifndef HUEPILOT_CONTROL_MAILBOX_H
#define HUEPILOT_CONTROL_MAILBOX_H

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "camera/capture.h"

struct ControlMailbox {
  std::mutex mutex;
  std::vector<CameraControl> posted;  // in the order asked; one per property, the last asked
  std::atomic<bool> pending{false};   // posted holds any
  std::string lastReport;             // the report lines of the last controls set, one per line
  std::vector<std::string> lastLines;  // the same lines
  long reports = 0;                   // the reports noted so far
  std::condition_variable reported;   // told of each
};

// From any thread: control for the camera, replacing one posted for the
// same property and not taken yet.
void postCameraControl(ControlMailbox& mailbox, const CameraControl& control);

// From the loop, between frames: the controls posted since the last take,
// moved into controls. False (controls left empty) when none, or while a
// writer holds the mailbox; with nothing posted, one atomic load.
bool takeCameraControls(ControlMailbox& mailbox, std::vector<CameraControl>& controls);

// From the loop: the report lines of the controls just set.
void noteControlReport(ControlMailbox& mailbox, const std::vector<std::string>& lines);

// From any thread: the last report, lines joined with "; "; "" before any.
std::string lastControlReport(ControlMailbox& mailbox);

// From any thread but the loop's: posts control and waits at most seconds
// for the loop's report of it. True when the camera took it; false when it
// refused, or no report came in time (no frame, a stalled camera).
bool askCameraControl(ControlMailbox& mailbox, const CameraControl& control, double seconds);

#endif

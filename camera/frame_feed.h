// The camera as the frame loop reads it: as it always was, or with
// --camera-timeout watched (camera_watch.h) by a thread of its own, which
// has the main thread act on a stall through cameraStallSignal
// (drive_link.h), so that the stop command finds the line's state whole.
#ifndef HUEPILOT_FRAME_FEED_H
#define HUEPILOT_FRAME_FEED_H

#include <string>

#include <opencv2/videoio.hpp>

#include "camera/camera.h"
#include "camera/camera_watch.h"
#include "camera/played_source.h"

struct FrameFeed {
  Camera* camera = nullptr;
  int index = -1;  // the source, as openCamera takes it, for reopening
  std::string name;
  CaptureRequest request;
  bool wantCaptureTime = false;
  // The capture time of the last frame read (frameCaptureTime), NaN when
  // the source gives none or wantCaptureTime is off.
  double captureTime = 0;
  // The frames the source dropped so far (cameraDroppedFrames); -1 where it
  // does not count them.
  long droppedFrames = -1;
  // With wantStreamTime, the source's own time of that frame
  // (frameSourceTime), NaN when it gives none.
  bool wantStreamTime = false;
  double streamTime = 0;
  CameraWatch watch;
  // A file or sequence played as a live camera (--realtime) or over again
  // (--loop); with --realtime, playedAt is when the last frame read was due,
  // its capture time and its source's time.
  PlayState play;
  double playedAt = 0;
};

// Takes charge of the open capture for the rest of the run. With timeout
// above 0, starts the watch (the first frame is due timeout seconds from
// now) and its thread; call it on the main thread, after the line's sender
// started (startDriveLink) with guardSignals on.
void startFrameFeed(FrameFeed& feed, Camera& camera, int index, const std::string& name,
                    const CaptureRequest& request, double timeout, bool reopen, bool wantCaptureTime);

// Skips skip frames and reads the next one. Unwatched, exactly as
// skipFrames and grabFrame do; watched, as nextWatchedFrame does. A played
// source (feed.play) is started over at its end with --loop, and with
// --realtime each frame is read not before its time.
bool nextFrame(FrameFeed& feed, cv::Mat& frame, cv::Size expected, int skip);

// Reports a source that did not open in one line on err, when it is one
// that the start-up report would not show (sourceNotOpenedLine), and a
// pipeline that had no first frame within startSeconds: the status the run
// ends with then (255, or the stalled camera's), else 0.
int reportSourceNotOpened(std::ostream& err, const Camera& camera, int index, const std::string& name, int api,
                          double startSeconds);

#endif

// huepilot-tune's frame source for the tuning page: one capture thread runs
// the one frame unit on every frame of the camera (or of a looping clip, or
// of a still image) with the window the page asks for, encodes the overlay
// and the mask once for all viewers, and publishes them as a TuningFeed.
// With --signature it runs every signature's targets as huepilot does, and
// the page tunes each.
#ifndef HUEPILOT_TUNING_CAPTURE_H
#define HUEPILOT_TUNING_CAPTURE_H

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/videoio.hpp>

#include "tuning/page/tuning_feed.h"
#include "track/window_mailbox.h"
#include "apps/huepilot-tune/tune_options.h"

struct TuningCapture {
  // Where frames come from: a still image processed again and again, or a
  // capture. A clip or an image sequence is paced at its frame rate and
  // starts over at its end; a device paces itself.
  cv::Mat still;
  cv::VideoCapture capture;
  bool loops = false;
  double framesPerSecond = 0;  // 0: as fast as the device delivers
  cv::Mat first;               // the frame read on opening

  WindowMailbox windows;  // the page's windows, which the capture thread takes at each frame
  // With --signature, every signature's window as the page set it last
  // ([k] signature k + 1's), under mutex; empty without.
  std::vector<ColourWindow> pageWindows;

  std::mutex mutex;
  std::condition_variable changed;  // a new frame, or stopping
  TuningFrame latest;
  bool stopping = false;
  // Called after each new frame is published, outside the lock (to wake
  // the streams).
  std::function<void()> published;
  std::thread thread;
};

// The options' source as huepilot's --camera would name it; "" for a still
// image.
std::string cameraSetting(const TuningServerOptions& options);

// Opens the options' source and reads its first frame: false when it gives
// none, or one that is not 8-bit, three-channel.
bool openTuningCapture(TuningCapture& capture, const TuningServerOptions& options);
// Starts the capture thread on the opened source, with the options' window,
// and waits up to waitMs for its first frame so that the first viewer finds
// a picture.
void startTuningCapture(TuningCapture& capture, const TuningServerOptions& options, int waitMs);
// Stops the thread and waits for it.
void stopTuningCapture(TuningCapture& capture);

// The feed of a started capture; it refers to capture, which must outlive it.
TuningFeed tuningCaptureFeed(TuningCapture& capture, const TuningServerOptions& options);

#endif

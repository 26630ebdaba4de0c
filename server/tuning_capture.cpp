/*
 * Keeps the tuning page supplied with pictures: one thread takes frames from a still image, a clip
 * or a device, runs the tracking on them and leaves the latest result to be copied. The window,
 * the stopping flag and that result are shared under one mutex, while the picture work is done
 * outside it. openTuningCapture must come first, as the frame it reads is the one
 * startTuningCapture hands to the thread; stopTuningCapture ends and joins it.
 */
#include "server/tuning_capture.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "io/capture.h"
#include "server/tuning_pictures.h"
#include "track/steering.h"
#include "track/tracking.h"
#include "tuning/tuning.h"

namespace {

using Clock = std::chrono::steady_clock;

// The pace of a still image and of clips whose rate is unknown.
const double stillFramesPerSecond = 10.0;
const double defaultClipFramesPerSecond = 15.0;

bool isDevice(const TuningServerOptions& options) {
  return options.cameraIndex >= 0 || options.cameraName.compare(0, 5, "/dev/") == 0;
}

// A clip at its end is reopened and read once more; the single retry keeps a source without frames
// from looping here for ever.
bool readFrame(TuningCapture& source, const TuningServerOptions& options, cv::Mat& frame) {
  if (!source.still.empty()) {
    frame = source.still;
    return true;
  }
  if (source.capture.read(frame) && !frame.empty()) return true;
  if (!source.loops) return false;
  source.capture.release();
  openCamera(source.capture, options.cameraIndex, options.cameraName);
  return source.capture.read(frame) && !frame.empty();
}

// huepilot's options for the settings the tuning runs with, beyond the
// window: what the boot settings file needs to track the same way.
}  // namespace

namespace {

// The capture thread: every frame through the tracker's road with the
// window of the moment, its overlay and mask encoded once for all viewers.
void processFrames(TuningCapture& state, const TuningServerOptions& options, cv::Mat frame) {
  // Built on the first usable frame and again when a frame no longer fits, so a source may change
  // its size midway.
  std::unique_ptr<FramePipeline> pipeline;
  CvPoint2D64f reference = defaultReferencePoint;  // of the pipeline's frame size
  const auto period = state.framesPerSecond > 0
                          ? std::chrono::duration_cast<Clock::duration>(
                                std::chrono::duration<double>(1.0 / state.framesPerSecond))
                          : Clock::duration::zero();
  auto due = Clock::now();
  auto rateStart = Clock::now();
  int framesSinceRateStart = 0;
  double framesPerSecond = 0;
  bool reportedMissing = false;
  for (;;) {
    ColourWindow window;
    {
      std::lock_guard<std::mutex> lock(state.mutex);
      if (state.stopping) return;
      window = state.window;
    }
    if (!frame.empty() && frame.type() == CV_8UC3) {
      reportedMissing = false;
      if (!pipeline || !fitsPipeline(*pipeline, frame)) {
        pipeline.reset(new FramePipeline);
        TrackingSettings tracking = options.tracking;
        tracking.window = window;
        reference = setUpTracking(*pipeline, frame.size(), tracking);
      }
      pipeline->window = window;
      TuningFrame published;
      try {
        const TuningResult result = tuneFrame(*pipeline, frame, reference);
        cv::Mat overlay = pipeline->working.clone();
        encodeTuningPictures(overlay, pipeline->mask, result, published);
      } catch (const cv::Exception& problem) {
        // One frame OpenCV cannot take ends neither the server nor the
        // stream: the viewers keep the last good picture.
        std::cerr << "huepilot-tune: frame not processed: " << problem.what() << std::endl;
        pipeline.reset();
        // With the frame emptied, the next pass takes the missing-frame branch, which waits before
        // reading again instead of retrying at once.
        frame.release();
        continue;
      }
      // The next read may reuse the frame's buffer, so the published picture needs pixels of its
      // own.
      published.picture = frame.clone();
      published.window = window;

      ++framesSinceRateStart;
      // The rate is taken over spans of at least a second: 15 frames in 1.2 s publish 12.5. Until
      // the first span ends it stays 0.
      const double elapsed = std::chrono::duration<double>(Clock::now() - rateStart).count();
      if (elapsed >= 1.0) {
        framesPerSecond = framesSinceRateStart / elapsed;
        framesSinceRateStart = 0;
        rateStart = Clock::now();
      }
      published.framesPerSecond = framesPerSecond;
      {
        std::lock_guard<std::mutex> lock(state.mutex);
        published.number = state.latest.number + 1;
        state.latest = std::move(published);
      }
      state.changed.notify_all();
      if (state.published) state.published();
    } else if (!reportedMissing) {
      // A device that stops delivering is tried again; the viewers keep the
      // last picture meanwhile.
      std::cerr << "huepilot-tune: frame not grabbed properly, trying again" << std::endl;
      reportedMissing = true;
      due = Clock::now() + std::chrono::milliseconds(100);
    }

    if (period > Clock::duration::zero() || reportedMissing) {
      // Deadlines advance by whole periods, so the work counts toward the wait: at 10 frames a
      // second, 30 ms of work leave about 70 ms.
      if (period > Clock::duration::zero()) due += period;
      // A source that fell behind starts its pace afresh instead of racing.
      if (due < Clock::now()) due = Clock::now();
      std::unique_lock<std::mutex> lock(state.mutex);
      // Only stopping ends this wait early; the notifications for a new frame or window leave the
      // pace alone.
      state.changed.wait_until(lock, due, [&] { return state.stopping; });
      if (state.stopping) return;
    }
    if (!readFrame(state, options, frame)) frame.release();
  }
}

}  // namespace

std::string cameraSetting(const TuningServerOptions& options) {
  if (!options.imagePath.empty()) return "";
  return options.cameraIndex >= 0 ? std::to_string(options.cameraIndex) : options.cameraName;
}

bool openTuningCapture(TuningCapture& source, const TuningServerOptions& options) {
  if (!options.imagePath.empty()) {
    source.still = cv::imread(options.imagePath, cv::IMREAD_COLOR);
    source.framesPerSecond = stillFramesPerSecond;
  } else {
    openCamera(source.capture, options.cameraIndex, options.cameraName);
    if (!isDevice(options)) {
      source.loops = true;
      const double rate = source.capture.get(cv::CAP_PROP_FPS);
      // A reported rate outside 1 to 120, such as 0, gives way to the default of 15.
      source.framesPerSecond = rate >= 1 && rate <= 120 ? rate : defaultClipFramesPerSecond;
    }
  }
  return readFrame(source, options, source.first) && source.first.type() == CV_8UC3;
}

void startTuningCapture(TuningCapture& capture, const TuningServerOptions& options, int waitMs) {
  // Set before the thread exists, so no lock is needed. The thread keeps references to capture and
  // options, and both must outlive it.
  capture.window = options.tracking.window;
  capture.thread = std::thread(processFrames, std::ref(capture), std::cref(options), capture.first);
  std::unique_lock<std::mutex> lock(capture.mutex);
  // Returns after waitMs even without a frame; one published before the wait began satisfies the
  // test at once.
  capture.changed.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return capture.latest.number > 0; });
}

void stopTuningCapture(TuningCapture& capture) {
  {
    // Set under the lock, so the thread cannot test the flag, miss the change and then sleep
    // through the notification.
    std::lock_guard<std::mutex> lock(capture.mutex);
    capture.stopping = true;
  }
  capture.changed.notify_all();
  if (capture.thread.joinable()) capture.thread.join();
}

TuningFeed tuningCaptureFeed(TuningCapture& capture, const TuningServerOptions& options) {
  TuningFeed feed;
  // The feed's functions refer to capture, which must outlive them.
  feed.latest = [&capture] {
    std::lock_guard<std::mutex> lock(capture.mutex);
    return capture.latest;
  };
  feed.setWindow = [&capture](const ColourWindow& window) {
    {
      std::lock_guard<std::mutex> lock(capture.mutex);
      capture.window = window;
    }
    capture.changed.notify_all();
  };
  feed.camera = cameraSetting(options);
  feed.trackerOptions = trackerOptions(options.tracking);
  return feed;
}

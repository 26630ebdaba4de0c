#include "apps/huepilot-tune/tuning_capture.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "camera/capture.h"
#include "targets/frame_targets.h"
#include "tuning/page/tuning_pictures.h"
#include "track/steering.h"
#include "track/tracking.h"
#include "tuning/core/tuning.h"

namespace {

using Clock = std::chrono::steady_clock;

// The pace of a still image and of clips whose rate is unknown.
const double stillFramesPerSecond = 10.0;
const double defaultClipFramesPerSecond = 15.0;

bool isDevice(const TuningServerOptions& options) {
  return options.cameraIndex >= 0 || options.cameraName.compare(0, 5, "/dev/") == 0;
}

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

// The capture thread's own state from frame to frame: the one frame unit,
// set up again whenever a frame does not fit it, the window the page asked
// for last, and the frame rate.
struct CaptureRun {
  std::unique_ptr<FramePipeline> pipeline;
  CvPoint2D64f reference = defaultReferencePoint;  // of the pipeline's frame size
  ColourWindow window = {};
  // With --signature: signatures 2 on's windows of the moment, their
  // targets as huepilot runs them (set up with the pipeline), and the
  // roads of their masks for the page.
  std::vector<ColourWindow> signatureWindows;
  std::unique_ptr<TargetRun> targets;
  std::vector<std::unique_ptr<FramePipeline>> signatureRoads;
  cv::Rect region;  // the part of the frames tested, as the page set it last
  Clock::time_point rateStart = Clock::now();
  int framesSinceRateStart = 0;
  double framesPerSecond = 0;
};

void countFrame(CaptureRun& run) {
  ++run.framesSinceRateStart;
  const double elapsed = std::chrono::duration<double>(Clock::now() - run.rateStart).count();
  if (elapsed >= 1.0) {
    run.framesPerSecond = run.framesSinceRateStart / elapsed;
    run.framesSinceRateStart = 0;
    run.rateStart = Clock::now();
  }
}

// The one frame unit for frames of size, and with --signature the targets'
// run on it.
void setUpCaptureRun(CaptureRun& run, const TrackingSettings& tracking, cv::Size size) {
  run.pipeline.reset(new FramePipeline);
  TrackingSettings settings = tracking;
  settings.window = run.window;
  run.reference = setUpTracking(*run.pipeline, size, settings);
  run.targets.reset();
  if (run.signatureWindows.empty()) return;
  run.targets.reset(new TargetRun);
  TargetSettings targets;
  targets.signatures = run.signatureWindows;
  setUpTargets(*run.targets, *run.pipeline, targets);
}

// One frame's result: the one-window frame, or with --signature every
// signature's targets, their marks' windows with them.
TuningResult tuneCapturedTargets(CaptureRun& run, const cv::Mat& frame) {
  if (!run.targets) return tuneFrame(*run.pipeline, frame, run.reference);
  const FrameDecision decision = decideTargets(*run.targets, *run.pipeline, frame, run.reference);
  TuningResult result = tuningResultOf(*run.pipeline, decision, run.reference);
  result.targets = run.targets->targets;
  result.signatureWindows.push_back(run.window);
  result.signatureWindows.insert(result.signatureWindows.end(), run.signatureWindows.begin(),
                                 run.signatureWindows.end());
  return result;
}

// The windows the page posted since the last frame: signature 1's, and
// with --signature the others', set on the targets' run.
void takePageWindows(TuningCapture& state, CaptureRun& run) {
  takePostedWindow(state.windows, run.window);
  for (std::size_t k = 0; k < run.signatureWindows.size(); ++k) {
    const int signature = static_cast<int>(k) + 2;
    if (takePostedWindow(state.windows, run.signatureWindows[k], signature) && run.targets) {
      setSignatureWindow(run.targets->signatures, signature, run.signatureWindows[k]);
    }
  }
}

// frame (8-bit, three channels) through the one frame unit with the run's
// window, its pictures encoded into published. False, after one line on
// standard error, when OpenCV cannot take it.
bool tuneCapturedFrame(CaptureRun& run, const TrackingSettings& tracking, const cv::Mat& frame,
                       TuningFrame& published) {
  if (!run.pipeline || !fitsPipeline(*run.pipeline, frame)) setUpCaptureRun(run, tracking, frame.size());
  run.pipeline->window = run.window;
  run.pipeline->region = run.region & cv::Rect(cv::Point(), frame.size());
  try {
    const TuningResult result = tuneCapturedTargets(run, frame);
    cv::Mat overlay = run.pipeline->working.clone();
    encodeTuningPictures(overlay, run.pipeline->mask, result, published);
    if (run.targets) {
      publishSignatureViews(run.signatureRoads, frame, run.pipeline->region, result.signatureWindows, result.targets,
                            published);
    }
  } catch (const cv::Exception& problem) {
    // One frame OpenCV cannot take ends neither the server nor the
    // stream: the viewers keep the last good picture.
    std::cerr << "huepilot-tune: frame not processed: " << problem.what() << std::endl;
    run.pipeline.reset();
    return false;
  }
  published.picture = frame.clone();
  published.window = run.window;
  published.region = run.pipeline->region;
  countFrame(run);
  published.framesPerSecond = run.framesPerSecond;
  return true;
}

void publishFrame(TuningCapture& state, TuningFrame& published) {
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    published.number = state.latest.number + 1;
    state.latest = std::move(published);
  }
  state.changed.notify_all();
  if (state.published) state.published();
}

bool stopping(TuningCapture& state) {
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.stopping;
}

// Waits until the next frame is due: a period after the last one, or a
// moment after a frame that did not come (retrying). False when the capture
// stops meanwhile.
bool awaitNextFrame(TuningCapture& state, Clock::duration period, bool retrying, Clock::time_point& due) {
  if (period == Clock::duration::zero() && !retrying) return true;
  if (period > Clock::duration::zero()) due += period;
  // A source that fell behind starts its pace afresh instead of racing.
  if (due < Clock::now()) due = Clock::now();
  std::unique_lock<std::mutex> lock(state.mutex);
  state.changed.wait_until(lock, due, [&] { return state.stopping; });
  return !state.stopping;
}

// The capture thread: every frame through the one frame unit with the
// window of the moment, its overlay and mask encoded once for all viewers.
void processFrames(TuningCapture& state, const TuningServerOptions& options, cv::Mat frame) {
  CaptureRun run;
  run.window = options.tracking.window;
  run.signatureWindows = options.signatures;
  run.region = options.tracking.region;
  const auto period = state.framesPerSecond > 0
                          ? std::chrono::duration_cast<Clock::duration>(
                                std::chrono::duration<double>(1.0 / state.framesPerSecond))
                          : Clock::duration::zero();
  auto due = Clock::now();
  bool reportedMissing = false;
  for (;;) {
    if (stopping(state)) return;
    takePageWindows(state, run);  // the page's, from the server's threads
    takePostedRegion(state.windows, run.region);
    if (!frame.empty() && frame.type() == CV_8UC3) {
      reportedMissing = false;
      TuningFrame published;
      if (!tuneCapturedFrame(run, options.tracking, frame, published)) {
        frame.release();
        continue;
      }
      publishFrame(state, published);
    } else if (!reportedMissing) {
      // A device that stops delivering is tried again; the viewers keep the
      // last picture meanwhile.
      std::cerr << "huepilot-tune: frame not grabbed properly, trying again" << std::endl;
      reportedMissing = true;
      due = Clock::now() + std::chrono::milliseconds(100);
    }
    if (!awaitNextFrame(state, period, reportedMissing, due)) return;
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
      source.framesPerSecond = rate >= 1 && rate <= 120 ? rate : defaultClipFramesPerSecond;
    }
  }
  return readFrame(source, options, source.first) && source.first.type() == CV_8UC3;
}

void startTuningCapture(TuningCapture& capture, const TuningServerOptions& options, int waitMs) {
  capture.thread = std::thread(processFrames, std::ref(capture), std::cref(options), capture.first);
  std::unique_lock<std::mutex> lock(capture.mutex);
  capture.changed.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return capture.latest.number > 0; });
}

void stopTuningCapture(TuningCapture& capture) {
  {
    std::lock_guard<std::mutex> lock(capture.mutex);
    capture.stopping = true;
  }
  capture.changed.notify_all();
  if (capture.thread.joinable()) capture.thread.join();
}

namespace {

void setPageWindow(TuningCapture& capture, int signature, const ColourWindow& window) {
  {
    std::lock_guard<std::mutex> lock(capture.mutex);
    capture.pageWindows[static_cast<std::size_t>(signature) - 1] = window;
  }
  postWindow(capture.windows, window, signature);
}

// With --signature the page tunes every signature: the windows it set last,
// and a window for one signature's next frames.
void addSignatureFeed(TuningCapture& capture, const TuningServerOptions& options, TuningFeed& feed) {
  capture.pageWindows.assign(1, options.tracking.window);
  capture.pageWindows.insert(capture.pageWindows.end(), options.signatures.begin(), options.signatures.end());
  feed.setWindow = [&capture](const ColourWindow& window) { setPageWindow(capture, 1, window); };
  feed.setSignatureWindow = [&capture](int signature, const ColourWindow& window) {
    setPageWindow(capture, signature, window);
  };
  feed.signatureWindows = [&capture] {
    std::lock_guard<std::mutex> lock(capture.mutex);
    return capture.pageWindows;
  };
}

}  // namespace

TuningFeed tuningCaptureFeed(TuningCapture& capture, const TuningServerOptions& options) {
  TuningFeed feed;
  feed.latest = [&capture] {
    std::lock_guard<std::mutex> lock(capture.mutex);
    return capture.latest;
  };
  feed.setWindow = [&capture](const ColourWindow& window) { postWindow(capture.windows, window); };
  feed.setRegion = [&capture](const cv::Rect& region) { postRegion(capture.windows, region); };
  if (!options.signatures.empty()) addSignatureFeed(capture, options, feed);
  feed.camera = cameraSetting(options);
  feed.trackerOptions = trackerOptions(options.tracking);
  return feed;
}

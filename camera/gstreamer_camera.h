// A GStreamer pipeline read through GStreamer's own interface: the buffers
// of its appsink, each with its capture time on the monotonic clock, the
// frames the pipeline dropped, an opening bounded in time and reads that
// can be bounded too, so that a stuck pipeline never holds its reader.
#ifndef HUEPILOT_GSTREAMER_CAMERA_H
#define HUEPILOT_GSTREAMER_CAMERA_H

#include <memory>
#include <ostream>
#include <string>

#include <opencv2/core.hpp>

// The pipeline, its appsink and what was learnt of them; GStreamer's own
// types stay in gstreamer_camera.cpp.
struct GStreamerCamera;

enum PipelineStart {
  pipelineStarted,   // playing, with its first frame in hand
  pipelineInvalid,   // did not parse, has no appsink, or failed or ended before its first frame
  pipelineStarting,  // no first frame by the deadline; it may still come
};

// The pipeline that reads a source name: the name itself when it is a
// pipeline (it holds '!'), else a decoder of the file or URI it names,
// converted to blue-green-red for an appsink.
std::string pipelineDescription(const std::string& name);

// Starts the pipeline described and waits up to timeoutSeconds for its
// first frame (its frame size and rate come from it). The state change and
// that wait run on a thread of their own, so that a source blocked while
// opening (a FIFO with no writer) cannot hold the caller.
PipelineStart startPipeline(std::shared_ptr<GStreamerCamera>& camera, const std::string& description,
                            double timeoutSeconds);

// Where a pipeline that was still starting stands, after waiting up to
// seconds more.
PipelineStart awaitPipeline(GStreamerCamera& camera, double seconds);

// Lets the pipeline go: stopped and freed on a thread of its own (at once,
// or while it is still starting, once its opening thread is through), so
// that a source which cannot be interrupted never holds the caller.
void releasePipeline(std::shared_ptr<GStreamerCamera>& camera);

enum PipelineRead {
  pipelineFrame,    // a frame
  pipelineNoFrame,  // none within the wait (or the pipeline is still starting)
  pipelineEnded,    // the end of the stream, or an error (reported on err)
};

// Drops skip frames, then pulls the next one into frame: a copy, with three
// channels for BGR, one for GRAY8, four for BGRx and BGRA. Each pull waits
// up to waitSeconds (below 0: until a frame or the end). Every error the
// pipeline posts is one line on err.
PipelineRead pullFrames(GStreamerCamera& camera, int skip, cv::Mat& frame, double waitSeconds, std::ostream& err);

// The first frame's size and rate (0 where the caps give none).
struct PipelineFormat {
  int width = 0, height = 0;
  double fps = 0;
};
PipelineFormat pipelineFormat(const GStreamerCamera& camera);

// When the last frame pulled was captured, in seconds of the monotonic
// clock (the pipeline runs on it): its presentation time plus the
// pipeline's base time; NaN for a buffer without one.
double lastPullCaptureTime(const GStreamerCamera& camera);

// The frames the pipeline dropped so far: those its appsink dropped
// (drop=true) before they were pulled, and those its elements report
// dropped in their quality-of-service messages.
long pipelineDroppedFrames(const GStreamerCamera& camera);

#endif

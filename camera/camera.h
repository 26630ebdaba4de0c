// The camera of a run: a GStreamer pipeline read through GStreamer's own
// interface (gstreamer_camera.h), any other source through OpenCV's video
// input, loaded from huepilot's module only when such a source is opened
// (opencv_reader.h). Each is a back end: one table of the source's
// operations (CameraBackEnd, in camera.cpp) that the functions below call,
// chosen when the camera opens; a new kind of source is one table more.
#ifndef HUEPILOT_CAMERA_H
#define HUEPILOT_CAMERA_H

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "camera/capture.h"
#include "camera/control_mailbox.h"
#include "camera/gstreamer_camera.h"

struct OpenCVReader;
struct CameraBackEnd;

// Without --camera-timeout, a GStreamer pipeline has this long to start.
const double defaultPipelineStartSeconds = 10.0;

// A source of frames: the back end that reads it (OpenCV's module or a
// GStreamer pipeline's appsink, chosen when it opens) and each one's state.
struct Camera {
  // Null until the camera opens: then read as a source OpenCV never opened.
  const CameraBackEnd* backEnd = nullptr;
  // OpenCV's reader, for devices by index or path, video files and image
  // sequences; loadProblem tells why its module did not load.
  const OpenCVReader* reader = nullptr;
  cv::VideoCapture* capture = nullptr;
  std::string loadProblem;
  // A GStreamer pipeline, read through its appsink, which gives each
  // frame's capture time and counts the frames the pipeline dropped.
  std::shared_ptr<GStreamerCamera> pipeline;
  PipelineStart start = pipelineInvalid;
  // The longest a pipeline's read waits, in seconds; below 0 until a frame
  // or the end of the stream.
  double readWait = -1;
};

// A source read through GStreamer's own interface: a pipeline (or any name
// given with --camera-api gstreamer), not a device index.
bool readsThroughGStreamer(int index, const std::string& name, int api);

// Opens the source as openCamera does, a GStreamer one through
// startPipeline, which waits up to startSeconds for its first frame.
void openCamera(Camera& camera, int index, const std::string& name, int api, double startSeconds);
// Closes the source and opens it again; a pipeline still starting is not
// built anew but waited for, up to startSeconds more.
void reopenCamera(Camera& camera, int index, const std::string& name, int api, double startSeconds);
// True when a GStreamer pipeline had no first frame by its deadline.
bool cameraStillStarting(const Camera& camera);
// Whether the source opened: a pipeline that started, a capture OpenCV
// opened.
bool cameraOpened(const Camera& camera);
// The frames per second the source reports (a video file's own rate; an
// image sequence's or a pipeline's as OpenCV gives it), 0 for none.
double cameraFrameRate(Camera& camera);

// The one line of a source that did not open, when its failure would
// otherwise be silent (sourceNotOpenedLine; a pipeline that did not open,
// OpenCV's module that did not load); empty otherwise.
std::string sourceNotOpenedLine(const Camera& camera, int index, const std::string& name, int api);
// applyCaptureRequest, for a run's camera: a pipeline takes none of the
// items (its caps set the format), each reported as not supported.
std::vector<std::string> applyCaptureRequest(Camera& camera, const CaptureRequest& request);
// The camera controls posted to mailbox since the last call, set as at
// start, each with its report line on err (after prefix) and noted in the
// mailbox for the page. For the thread that owns the camera, between
// frames.
void applyPostedControls(Camera& camera, ControlMailbox& mailbox, std::ostream& err, const std::string& prefix);
// reportCamera, for a run's camera: a pipeline's size and rate are those
// of its first frame, its format 0 as OpenCV reports it.
void reportCamera(std::ostream& out, Camera& camera);

// Drops skip frames and reads the next one, as skipFrames and readFrame do.
FrameRead readNextFrame(Camera& camera, cv::Mat& frame, cv::Size expected, int skip);
// The same, reporting a missing frame as grabFrame does; true for a frame.
bool grabNextFrame(Camera& camera, cv::Mat& frame, cv::Size expected, int skip);

// frameCaptureTime, for a run's camera: a pipeline's capture time of the
// frame just read, under the same check against now.
double frameCaptureTime(Camera& camera, double now);
// The source's own time of the frame just read, in seconds, for the follow
// controller's derivatives and seek, where only differences count: a
// pipeline's buffer time on the monotonic clock (base time plus running
// time) even when it runs ahead of now, as a source fed faster than real
// time does; for the rest frameCaptureTime's. NaN where the source gives
// none.
double frameSourceTime(Camera& camera, double now);
// The frames the source dropped so far in the run; -1 for a source that
// does not count them.
long cameraDroppedFrames(const Camera& camera);

#endif

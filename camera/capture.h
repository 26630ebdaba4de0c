// The camera through OpenCV's video input: opening the source named on the
// command line, the start-up report of its properties, and reading the
// frames the loop processes. The functions taking a cv::VideoCapture are in
// opencv_capture.cpp (library huepilot_opencv_capture, and huepilot's
// module of OpenCV's readers: camera.h); the rest needs no video input.
#ifndef HUEPILOT_CAPTURE_H
#define HUEPILOT_CAPTURE_H

#include <ostream>
#include <string>
#include <vector>

#include <opencv2/videoio.hpp>


// Frames dropped before each processed one.
const int framesSkipped = 5;

// Opens device index when it is >= 0, else name (a device path, a video
// file, an image-sequence pattern, a GStreamer pipeline). Not checked: a
// source that did not open yields no first frame.
void openCamera(cv::VideoCapture& capture, int index, const std::string& name);
// The same through one capture backend (cv::CAP_ANY lets OpenCV choose,
// but for a GStreamer pipeline, which goes to GStreamer, and an image-sequence
// pattern, which OpenCV's own sequence reader opens: it reads each picture at
// its own size, so that grabFrame sees one of another size, and reports a
// rate of 1 frame/s).
void openCamera(cv::VideoCapture& capture, int index, const std::string& name, int api);

// A source name holding '!' is a GStreamer pipeline ("videotestsrc !
// appsink"): no device path or file name of a camera has one.
bool isGStreamerPipeline(const std::string& name);

// The backend a source is opened through: api, or GStreamer for a pipeline
// when api leaves the choice to OpenCV.
int captureApiFor(const std::string& name, int api);

// A live source (a device index, a /dev path, a GStreamer pipeline) rather
// than a file: a failed read there is a camera that stalled or was lost, not
// the end of a clip.
bool isLiveSource(int index, const std::string& name, int api);

// Keeps the capture library's own messages (OpenCV's log, FFmpeg's,
// GStreamer's through GLib) off
// standard error, so that the programs' reports stay whole; a source's
// problems are reported in the programs' own words. A level the user set
// in the environment is kept for FFmpeg.
void quietCaptureLibrary();

// The one line reporting a source that did not open, when it is one whose
// failure would otherwise be silent (a GStreamer pipeline); empty for the
// others, which keep the start-up report they always had.
std::string sourceNotOpenedLine(const cv::VideoCapture& capture, int index, const std::string& name, int api);

// A camera control to fix for colour tracking, with the driver's own value
// (V4L2: auto_exposure 1 is manual, 3 aperture priority).
struct CameraControl {
  std::string name;  // as on the command line: exposure, gain, ...
  int property;      // the cv::CAP_PROP_* it sets
  double value;
};

// What the command line asks of the camera before the first frame. Every
// field left at its default asks nothing.
struct CaptureRequest {
  int api = cv::CAP_ANY;
  std::string apiName;        // as given to --camera-api; empty: not given
  int width = 0, height = 0;  // 0: the camera's own size
  double fps = 0;             // 0: the camera's own rate
  std::string fourcc;         // four characters; empty: the camera's own format
  std::vector<CameraControl> controls;
};

// The capture property a control name sets, or -1 for an unknown name.
int cameraControlProperty(const std::string& name);
// The known control names, comma-separated, for messages.
std::string cameraControlNames();

// Asks the camera for the request's format (fourcc, then size, then rate:
// the order in which a V4L2 driver settles them), then sets its controls.
// Returns one report line per item asked, in that order; a source that
// refuses an item is reported and the run goes on.
std::vector<std::string> applyCaptureRequest(cv::VideoCapture& capture, const CaptureRequest& request);

// The report line of one control: the value read back when the source took
// it, else that the source does not support it.
std::string controlReportLine(const CameraControl& control, bool accepted, double readBack);
// A fourcc property as its four characters, or as a number when they are
// not all printable.
std::string fourccText(double property);

// "camera opened" and the frame width, frame height, fps and format the
// capture reports, one line each, truncated toward zero.
void reportCamera(std::ostream& out, cv::VideoCapture& capture);

// What one read gave.
enum FrameRead {
  frameRead,       // a frame of the expected kind
  frameMissing,    // no frame (the end of a file, a read that failed)
  frameMalformed,  // a frame of the wrong kind or size, reported on standard error
};

// Reads the next frame as grabFrame does, without reporting a missing one.
FrameRead readFrame(cv::VideoCapture& capture, cv::Mat& frame, cv::Size expected);

// The monotonic time, in seconds, at which the frame just read was
// captured, or NaN when the source gives none. Only OpenCV's V4L2 backend
// gives one (the driver's buffer time stamp, on the monotonic clock for
// every common driver); a stamp not within the last ten seconds of now is
// taken for another clock's and ignored. OpenCV's GStreamer backend reports
// the pipeline clock's time at the query, not the buffer's, so it gives none.
double frameCaptureTime(cv::VideoCapture& capture, double now);

// Reads the next frame. A missing frame, one that is not 8-bit with three
// channels, or one whose size is not expected (when expected is not empty:
// the working images were sized from the first frame, and copying another
// size would reallocate them) is reported on standard error and gives false.
bool grabFrame(cv::VideoCapture& capture, cv::Mat& frame, cv::Size expected);

// Grabs and drops count frames.
void skipFrames(cv::VideoCapture& capture, int count);

// --- Shared by the readers ----------------------------------------------------

// A capture property as an int, truncated toward zero; NaN and values out of
// range (which a cast would leave undefined) become 0 and the nearest limit.
int propertyAsInt(double value);
// A property value as the stream prints a double: up to six significant
// digits, no trailing zeros.
std::string propertyText(double value);
// The report line of one item of a request: what the camera reports when
// it took it, else that the source does not support it.
std::string requestReportLine(const std::string& item, bool accepted, const std::string& readBack);
// The line of a GStreamer pipeline that did not open.
std::string pipelineNotOpenedLine(const std::string& name);
// A frame read, of the expected kind, or reported as malformed on standard
// error (as readFrame does).
FrameRead checkFrame(const cv::Mat& frame, cv::Size expected);
// A capture stamp, taken for one of the monotonic clock when it lies within
// the last ten seconds of now; NaN otherwise (another clock's).
double plausibleCaptureTime(double stamp, double now);

#endif

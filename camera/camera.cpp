/*
 * Passes each operation on a camera to the back end picked when it opens, through a table of
 * function pointers. openCamera stores the table in camera.backEnd and runs its open; later calls
 * reach it through backEndOf, so callers need not know which kind of source answers. OpenCV
 * sources keep their state in reader and capture, pipelines in pipeline and start. Through OpenCV,
 * requests, reports and capture times need a capture that exists, while reads and the opened and
 * frame-rate queries also answer without one.
 */
#include "camera/camera.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <iostream>

#include "camera/opencv_reader.h"
#include "common/error_lines.h"

// The operations of a source, one table per back end: the camera's
// functions below call the table of the back end that opened it.
struct CameraBackEnd {
  // The OpenCV back end ignores startSeconds; the pipeline one ignores index and api.
  void (*open)(Camera& camera, int index, const std::string& name, int api, double startSeconds);
  void (*close)(Camera& camera);
  bool (*stillStarting)(const Camera& camera);
  std::string (*notOpenedLine)(const Camera& camera, int index, const std::string& name, int api);
  std::vector<std::string> (*applyRequest)(Camera& camera, const CaptureRequest& request);
  void (*report)(std::ostream& out, Camera& camera);
  FrameRead (*read)(Camera& camera, cv::Mat& frame, cv::Size expected, int skip);
  // captureTime and sourceTime share a signature, so swapping them in a table still compiles.
  double (*captureTime)(Camera& camera, double now);
  double (*sourceTime)(Camera& camera, double now);
  long (*droppedFrames)(const Camera& camera);
  bool (*opened)(const Camera& camera);
  double (*frameRate)(Camera& camera);  // frames per second, 0 for none
};

namespace {

// The folder of the running program, with its final '/'; empty when unknown.
std::string programFolder() {
  // readlink writes no terminating zero, so the string is built from the returned length. For
  // /opt/app/bin/prog the result is /opt/app/bin/; without a slash, rfind gives npos, npos + 1
  // wraps to 0 and the result is empty.
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return std::string();
  const std::string program(path, static_cast<std::size_t>(length));
  return program.substr(0, program.rfind('/') + 1);
}

// OpenCV's reader, loaded once: the module beside the program (a build
// tree), else where the packages install it. Null, with problem set, when
// it does not load.
const OpenCVReader* loadOpenCVReader(std::string& problem) {
  static std::string loadProblem;
  // The static's initializer runs once per process, so a failed load is remembered too: reopening
  // a camera does not try the module again.
  static const OpenCVReader* const reader = [] {
    const std::string folder = programFolder();
    for (const std::string& place : {folder, folder + HUEPILOT_MODULE_DIR "/"}) {
      // RTLD_NOW makes unresolved symbols fail here, where the next place can still be tried,
      // rather than at a later call through the table.
      void* module = dlopen((place + openCVReaderModule).c_str(), RTLD_NOW | RTLD_LOCAL);
      if (module == nullptr) {
        loadProblem = dlerror();  // the last place's: where the packages install it
        continue;
      }
      const auto entry = reinterpret_cast<OpenCVReaderEntry>(dlsym(module, openCVReaderEntry));
      // The module is left loaded, since the functions in the returned table live in it.
      if (entry != nullptr) return entry();
      loadProblem = std::string(openCVReaderModule) + ": no " + openCVReaderEntry;
    }
    return static_cast<const OpenCVReader*>(nullptr);
  }();
  // The text can be set even on success, when the first place failed and the second loaded;
  // callers must test the returned pointer instead.
  problem = loadProblem;
  return reader;
}

// The OpenCV back end: devices by index or path, video files and image
// sequences, through the module's table.

void openThroughOpenCV(Camera& camera, int index, const std::string& name, int api, double) {
  // A null reader leaves capture as it was. An earlier capture would be overwritten by the open,
  // which is why reopenCamera closes first.
  camera.reader = loadOpenCVReader(camera.loadProblem);
  if (camera.reader != nullptr) camera.capture = camera.reader->open(index, name, api);
}

// Clearing capture makes a second close do nothing. A non-null capture implies a non-null reader,
// because capture is set only through the reader.
void closeOpenCV(Camera& camera) {
  if (camera.capture != nullptr) camera.reader->close(camera.capture);
  camera.capture = nullptr;
}

bool openCVStillStarting(const Camera&) { return false; }

std::string openCVNotOpenedLine(const Camera& camera, int index, const std::string& name, int api) {
  if (camera.capture == nullptr) return "camera: OpenCV's video input did not load: " + camera.loadProblem;
  return camera.reader->notOpenedLine(*camera.capture, index, name, api);
}

std::vector<std::string> openCVRequest(Camera& camera, const CaptureRequest& request) {
  return camera.reader->applyRequest(*camera.capture, request);
}

void reportOpenCV(std::ostream& out, Camera& camera) { camera.reader->report(out, *camera.capture); }

FrameRead readOpenCV(Camera& camera, cv::Mat& frame, cv::Size expected, int skip) {
  return camera.capture != nullptr ? camera.reader->read(*camera.capture, frame, expected, skip) : frameMissing;
}

double openCVCaptureTime(Camera& camera, double now) { return camera.reader->captureTime(*camera.capture, now); }

long openCVDroppedFrames(const Camera&) { return -1; }  // OpenCV counts none

bool openCVOpened(const Camera& camera) { return camera.capture != nullptr && camera.reader->opened(*camera.capture); }

double openCVFrameRate(Camera& camera) {
  return camera.capture != nullptr ? camera.reader->frameRate(*camera.capture) : 0;
}

// The entries follow the field order of CameraBackEnd. openCVCaptureTime fills both time slots, so
// frameSourceTime and frameCaptureTime agree for these sources.
const CameraBackEnd openCVBackEnd = {openThroughOpenCV, closeOpenCV,  openCVStillStarting, openCVNotOpenedLine,
                                     openCVRequest,     reportOpenCV, readOpenCV,          openCVCaptureTime,
                                     openCVCaptureTime, openCVDroppedFrames, openCVOpened,  openCVFrameRate};

// The GStreamer back end: a pipeline read through its appsink.

void openPipeline(Camera& camera, int, const std::string& name, int, double startSeconds) {
  camera.start = startPipeline(camera.pipeline, pipelineDescription(name), startSeconds);
}

void closePipeline(Camera& camera) { releasePipeline(camera.pipeline); }

// The pipeline is tested as well as start, because closePipeline does not touch start and an old
// pipelineStarting could outlive its pipeline.
bool pipelineStillStarting(const Camera& camera) {
  return camera.pipeline != nullptr && camera.start == pipelineStarting;
}

// Only pipelineInvalid yields a line; a pipeline that is still starting gives an empty string.
std::string pipelineNotOpened(const Camera& camera, int, const std::string& name, int) {
  return camera.start == pipelineInvalid ? pipelineNotOpenedLine(name) : std::string();
}

// A pipeline takes none of the request's items (its caps set the format).
std::vector<std::string> pipelineRequest(Camera& camera, const CaptureRequest& request) {
  std::vector<std::string> report;
  if (!request.apiName.empty()) {
    report.push_back("camera api " + request.apiName + ": " +
                     (camera.start == pipelineStarted ? "backend GSTREAMER" : "the source did not open"));
  }
  // With accepted false, requestReportLine ignores the read-back text, so an empty one will do. A
  // 640x480 request becomes "camera size 640x480: not supported by the source".
  if (!request.fourcc.empty()) report.push_back(requestReportLine("camera fourcc " + request.fourcc, false, ""));
  if (request.width > 0) {
    report.push_back(requestReportLine(
        "camera size " + std::to_string(request.width) + "x" + std::to_string(request.height), false, ""));
  }
  if (request.fps > 0) report.push_back(requestReportLine("camera fps " + propertyText(request.fps), false, ""));
  for (const CameraControl& control : request.controls) {
    report.push_back(controlReportLine(control, false, 0));
  }
  return report;
}

// A pipeline's size and rate are those of its first frame, its format 0 as
// OpenCV reports it.
void reportPipeline(std::ostream& out, Camera& camera) {
  const PipelineFormat format =
      camera.pipeline != nullptr ? pipelineFormat(*camera.pipeline) : PipelineFormat();
  out << "camera opened" << std::endl;
  out << "frame width = " << format.width << std::endl;
  out << "frame height = " << format.height << std::endl;
  // propertyAsInt cuts the fraction off, so 29.97 is printed as 29.
  out << "fps = " << propertyAsInt(format.fps) << std::endl;
  out << "format = 0" << std::endl;
}

// Anything but a frame from pullFrames, such as a wait that ran out, becomes frameMissing. A frame
// that did arrive can still come back as frameMalformed from checkFrame, and callers treat the two
// differently.
FrameRead readPipeline(Camera& camera, cv::Mat& frame, cv::Size expected, int skip) {
  if (camera.pipeline == nullptr ||
      pullFrames(*camera.pipeline, skip, frame, camera.readWait, errorLineStream()) != pipelineFrame) {
    return frameMissing;
  }
  return checkFrame(frame, expected);
}

double pipelineSourceTime(Camera& camera, double) {
  return camera.pipeline != nullptr ? lastPullCaptureTime(*camera.pipeline) : std::nan("");
}

// With now at 100, stamps above 90 and up to 100.001 are kept and others become NaN. A NaN from
// pipelineSourceTime fails both comparisons and stays NaN.
double pipelineCaptureTime(Camera& camera, double now) {
  return plausibleCaptureTime(pipelineSourceTime(camera, now), now);
}

long pipelineDropped(const Camera& camera) {
  return camera.pipeline != nullptr ? pipelineDroppedFrames(*camera.pipeline) : -1;
}

bool pipelineOpened(const Camera& camera) { return camera.pipeline != nullptr && camera.start == pipelineStarted; }

// A live pipeline paces itself: no rate to play it at.
double pipelineFrameRate(Camera&) { return 0; }

const CameraBackEnd gstreamerBackEnd = {openPipeline,        closePipeline,  pipelineStillStarting, pipelineNotOpened,
                                        pipelineRequest,     reportPipeline, readPipeline,          pipelineCaptureTime,
                                        pipelineSourceTime,  pipelineDropped, pipelineOpened,       pipelineFrameRate};

// A camera that was never opened falls to the OpenCV table, whose null checks make it read as
// missing frames, not opened and rate 0.
const CameraBackEnd& backEndOf(const Camera& camera) {
  return camera.backEnd != nullptr ? *camera.backEnd : openCVBackEnd;
}

}  // namespace

// A device index wins over api: index 0 goes to OpenCV even with CAP_GSTREAMER. With index -1 and
// CAP_ANY, a name containing '!' makes captureApiFor answer CAP_GSTREAMER.
bool readsThroughGStreamer(int index, const std::string& name, int api) {
  return index < 0 && captureApiFor(name, api) == cv::CAP_GSTREAMER;
}

// Does not close a source that is already open; reopenCamera does that first.
void openCamera(Camera& camera, int index, const std::string& name, int api, double startSeconds) {
  camera.backEnd = readsThroughGStreamer(index, name, api) ? &gstreamerBackEnd : &openCVBackEnd;
  camera.backEnd->open(camera, index, name, api, startSeconds);
}

void reopenCamera(Camera& camera, int index, const std::string& name, int api, double startSeconds) {
  // A true answer implies a non-null pipeline, so it can be dereferenced below. On this path
  // index, name and api are unused: the wait goes on for the pipeline already built.
  if (cameraStillStarting(camera)) {
    camera.start = awaitPipeline(*camera.pipeline, startSeconds);
    return;
  }
  // Closing must come before openCamera, which may replace backEnd; the old source has to be
  // released by the table that opened it.
  backEndOf(camera).close(camera);
  openCamera(camera, index, name, api, startSeconds);
}

bool cameraStillStarting(const Camera& camera) { return backEndOf(camera).stillStarting(camera); }

std::string sourceNotOpenedLine(const Camera& camera, int index, const std::string& name, int api) {
  return backEndOf(camera).notOpenedLine(camera, index, name, api);
}

std::vector<std::string> applyCaptureRequest(Camera& camera, const CaptureRequest& request) {
  return backEndOf(camera).applyRequest(camera, request);
}

// Only the controls of the request are filled in, so that the format chosen at start is not asked
// for again. With nothing posted it returns before touching the camera.
void applyPostedControls(Camera& camera, ControlMailbox& mailbox, std::ostream& err, const std::string& prefix) {
  std::vector<CameraControl> controls;
  if (!takeCameraControls(mailbox, controls)) return;
  CaptureRequest request;
  request.controls = controls;
  const std::vector<std::string> report = applyCaptureRequest(camera, request);
  for (const std::string& reportLine : report) err << prefix << reportLine << std::endl;
  noteControlReport(mailbox, report);
}

void reportCamera(std::ostream& out, Camera& camera) { backEndOf(camera).report(out, camera); }

FrameRead readNextFrame(Camera& camera, cv::Mat& frame, cv::Size expected, int skip) {
  return backEndOf(camera).read(camera, frame, expected, skip);
}

// Prints only for frameMissing, since checkFrame has already described a malformed frame. Both
// outcomes return false.
bool grabNextFrame(Camera& camera, cv::Mat& frame, cv::Size expected, int skip) {
  const FrameRead outcome = readNextFrame(camera, frame, expected, skip);
  if (outcome == frameMissing) {
    errorLineStream() << "frame not grabbed properly" << std::endl;
  }
  return outcome == frameRead;
}

double frameCaptureTime(Camera& camera, double now) { return backEndOf(camera).captureTime(camera, now); }

double frameSourceTime(Camera& camera, double now) { return backEndOf(camera).sourceTime(camera, now); }

long cameraDroppedFrames(const Camera& camera) { return backEndOf(camera).droppedFrames(camera); }

bool cameraOpened(const Camera& camera) { return backEndOf(camera).opened(camera); }

double cameraFrameRate(Camera& camera) { return backEndOf(camera).frameRate(camera); }

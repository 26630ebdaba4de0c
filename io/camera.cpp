/*
 * Puts one set of calls over two sources of frames: a GStreamer pipeline, or OpenCV's reader in a
 * module loaded at run time. openCamera chooses between them and records the choice in
 * throughGStreamer, on which the later calls branch, so it has to run first. A failed open is not
 * returned but left in the Camera's state, where cameraOpened and sourceNotOpenedLine find it. On
 * the OpenCV side the request, report and capture time calls use reader and capture unchecked, so
 * they need a capture that exists.
 */
#include "io/camera.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <iostream>

#include "io/opencv_reader.h"

namespace {

// The folder of the running program, with its final '/'; empty when unknown.
std::string programFolder() {
  char path[PATH_MAX];
  // readlink writes no terminating zero, so the string is built from the length it returns.
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return std::string();
  const std::string program(path, static_cast<std::size_t>(length));
  // "/usr/bin/huepilot" has its last slash at 8, so the first 9 characters, "/usr/bin/", are kept.
  // Without a slash, npos + 1 wraps to 0 and the result is empty.
  return program.substr(0, program.rfind('/') + 1);
}

// OpenCV's reader, loaded once: the module beside the program (a build
// tree), else where the packages install it. Null, with problem set, when
// it does not load.
const OpenCVReader* loadOpenCVReader(std::string& problem) {
  // Declared before reader, whose initialiser writes to it. Both last for the process, so a failed
  // load is not tried again: later calls get the same null and the same text.
  static std::string loadProblem;
  static const OpenCVReader* const reader = [] {
    const std::string folder = programFolder();
    for (const std::string& place : {folder, folder + HUEPILOT_MODULE_DIR "/"}) {
      // RTLD_NOW makes an unresolved symbol fail here, where the next place can still be tried,
      // rather than at a first call in mid-run.
      void* module = dlopen((place + openCVReaderModule).c_str(), RTLD_NOW | RTLD_LOCAL);
      if (module == nullptr) {
        loadProblem = dlerror();  // the last place's: where the packages install it
        continue;
      }
      const auto entry = reinterpret_cast<OpenCVReaderEntry>(dlsym(module, openCVReaderEntry));
      if (entry != nullptr) return entry();
      loadProblem = std::string(openCVReaderModule) + ": no " + openCVReaderEntry;
    }
    return static_cast<const OpenCVReader*>(nullptr);
  }();
  // When the first place fails and the second loads, the first one's text is still copied here:
  // problem counts only beside a null reader.
  problem = loadProblem;
  return reader;
}

}  // namespace

// A source given by index goes to OpenCV's reader whatever api says; only a named one can take the
// pipeline.
bool readsThroughGStreamer(int index, const std::string& name, int api) {
  return index < 0 && captureApiFor(name, api) == cv::CAP_GSTREAMER;
}

void openCamera(Camera& camera, int index, const std::string& name, int api, double startSeconds) {
  camera.throughGStreamer = readsThroughGStreamer(index, name, api);
  if (camera.throughGStreamer) {
    camera.start = startPipeline(camera.pipeline, pipelineDescription(name), startSeconds);
  } else {
    camera.reader = loadOpenCVReader(camera.loadProblem);
    if (camera.reader != nullptr) camera.capture = camera.reader->open(index, name, api);
  }
}

// A pipeline still starting is given startSeconds more instead of being torn down, so a slow
// source keeps the progress it has made. In any other state the old source is let go before the
// new open, as a device may refuse a second user.
void reopenCamera(Camera& camera, int index, const std::string& name, int api, double startSeconds) {
  if (cameraStillStarting(camera)) {
    camera.start = awaitPipeline(*camera.pipeline, startSeconds);
    return;
  }
  if (camera.capture != nullptr) camera.reader->close(camera.capture);
  camera.capture = nullptr;
  releasePipeline(camera.pipeline);
  openCamera(camera, index, name, api, startSeconds);
}

// A pipeline exists while it is still starting, so its presence alone does not count as open.
bool cameraOpened(const Camera& camera) {
  if (camera.throughGStreamer) return camera.pipeline != nullptr && camera.start == pipelineStarted;
  return camera.capture != nullptr && camera.reader->opened(*camera.capture);
}

// 0 stands for a rate that is not known, which includes every pipeline.
double cameraFrameRate(Camera& camera) {
  if (camera.throughGStreamer || camera.capture == nullptr) return 0;
  return camera.reader->frameRate(*camera.capture);
}

bool cameraStillStarting(const Camera& camera) {
  return camera.throughGStreamer && camera.pipeline != nullptr && camera.start == pipelineStarting;
}

// For a pipeline only an invalid description gets a line; other states give an empty string.
std::string sourceNotOpenedLine(const Camera& camera, int index, const std::string& name, int api) {
  if (camera.throughGStreamer) return camera.start == pipelineInvalid ? pipelineNotOpenedLine(name) : std::string();
  if (camera.capture == nullptr) return "camera: OpenCV's video input did not load: " + camera.loadProblem;
  return camera.reader->notOpenedLine(*camera.capture, index, name, api);
}

// Nothing is set on a pipeline: each request made only adds a line to the report, with false for
// its outcome. Unset ones (empty text, a width or rate of 0) add none.
std::vector<std::string> applyCaptureRequest(Camera& camera, const CaptureRequest& request) {
  if (!camera.throughGStreamer) return camera.reader->applyRequest(*camera.capture, request);
  std::vector<std::string> report;
  if (!request.apiName.empty()) {
    report.push_back("camera api " + request.apiName + ": " +
                     (camera.start == pipelineStarted ? "backend GSTREAMER" : "the source did not open"));
  }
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

void reportCamera(std::ostream& out, Camera& camera) {
  if (!camera.throughGStreamer) {
    camera.reader->report(out, *camera.capture);
    return;
  }
  const PipelineFormat format =
      camera.pipeline != nullptr ? pipelineFormat(*camera.pipeline) : PipelineFormat();
  out << "camera opened" << std::endl;
  out << "frame width = " << format.width << std::endl;
  out << "frame height = " << format.height << std::endl;
  out << "fps = " << propertyAsInt(format.fps) << std::endl;
  out << "format = 0" << std::endl;
}

// Any pull that ends without a frame becomes frameMissing, so callers need not know the pipeline's
// own outcomes. Only a frame that arrived is checked against expected.
FrameRead readNextFrame(Camera& camera, cv::Mat& frame, cv::Size expected, int skip) {
  if (!camera.throughGStreamer) {
    return camera.capture != nullptr ? camera.reader->read(*camera.capture, frame, expected, skip) : frameMissing;
  }
  if (camera.pipeline == nullptr ||
      pullFrames(*camera.pipeline, skip, frame, camera.readWait, std::cerr) != pipelineFrame) {
    return frameMissing;
  }
  return checkFrame(frame, expected);
}

// Only a missing frame is reported here; one that arrived but was not accepted also gives false,
// without this line.
bool grabNextFrame(Camera& camera, cv::Mat& frame, cv::Size expected, int skip) {
  const FrameRead outcome = readNextFrame(camera, frame, expected, skip);
  if (outcome == frameMissing) {
    std::cerr << "frame not grabbed properly" << std::endl;
  }
  return outcome == frameRead;
}

// With no pipeline the stamp is NaN, and it goes through the same plausibility check against now
// as a real one.
double frameCaptureTime(Camera& camera, double now) {
  if (!camera.throughGStreamer) return camera.reader->captureTime(*camera.capture, now);
  const double stamp = camera.pipeline != nullptr ? lastPullCaptureTime(*camera.pipeline) : std::nan("");
  return plausibleCaptureTime(stamp, now);
}

// Unlike frameCaptureTime, this gives a pipeline's stamp as it came, so it may be NaN or far from
// now.
double frameSourceTime(Camera& camera, double now) {
  if (!camera.throughGStreamer) return frameCaptureTime(camera, now);
  return camera.pipeline != nullptr ? lastPullCaptureTime(*camera.pipeline) : std::nan("");
}

// -1 means that no count is available, as distinct from 0 frames dropped.
long cameraDroppedFrames(const Camera& camera) {
  if (!camera.throughGStreamer || camera.pipeline == nullptr) return -1;
  return pipelineDroppedFrames(*camera.pipeline);
}

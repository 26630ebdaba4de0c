#include "camera/capture.h"

#include <dlfcn.h>

#include <climits>
#include <cmath>
#include <iostream>
#include <cstdlib>
#include <sstream>

#include <opencv2/core/utils/logger.hpp>

int propertyAsInt(double value) {
  if (std::isnan(value)) {
    return 0;
  }
  if (value >= 2147483648.0) {
    return INT_MAX;
  }
  if (value <= -2147483649.0) {
    return INT_MIN;
  }
  return static_cast<int>(value);
}

std::string propertyText(double value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

std::string requestReportLine(const std::string& item, bool accepted, const std::string& readBack) {
  return item + ": " + (accepted ? "the camera reports " + readBack : "not supported by the source");
}

namespace {

// The controls colour tracking needs fixed, under the properties OpenCV's
// V4L2 backend maps to the driver's controls.
struct ControlName {
  const char* name;
  int property;
};

const ControlName controlNames[] = {
    {"auto_exposure", cv::CAP_PROP_AUTO_EXPOSURE},   {"exposure", cv::CAP_PROP_EXPOSURE},
    {"auto_wb", cv::CAP_PROP_AUTO_WB},               {"wb_temperature", cv::CAP_PROP_WB_TEMPERATURE},
    {"gain", cv::CAP_PROP_GAIN},                     {"brightness", cv::CAP_PROP_BRIGHTNESS},
    {"contrast", cv::CAP_PROP_CONTRAST},             {"saturation", cv::CAP_PROP_SATURATION},
};

// An image-sequence pattern in the form OpenCV's own sequence reader takes:
// one "%d" conversion, with an optional 0 and one digit of width
// ("frames/%04d.png").
bool isImageSequencePattern(const std::string& name) {
  std::size_t i = name.find('%');
  if (i == std::string::npos) return false;
  ++i;
  if (i < name.size() && name[i] == '0') ++i;
  if (i < name.size() && name[i] >= '1' && name[i] <= '9') ++i;
  return i < name.size() && (name[i] == 'd' || name[i] == 'u') && name.find('%', i) == std::string::npos;
}

}  // namespace

// A little slack past now: the stamp and now are rounded differently.
double plausibleCaptureTime(double stamp, double now) {
  return stamp > now - 10.0 && stamp <= now + 0.001 ? stamp : std::nan("");
}

bool isGStreamerPipeline(const std::string& name) { return name.find('!') != std::string::npos; }

int captureApiFor(const std::string& name, int api) {
  if (api != cv::CAP_ANY) return api;
  if (isGStreamerPipeline(name)) return cv::CAP_GSTREAMER;
  // Left to choose, OpenCV reads a sequence through FFmpeg, which hands
  // back the previous picture as a good frame when one of another size
  // comes; its own sequence reader gives each picture as it is.
  if (isImageSequencePattern(name)) return cv::CAP_IMAGES;
  return api;
}

bool isLiveSource(int index, const std::string& name, int api) {
  return index >= 0 || name.compare(0, 5, "/dev/") == 0 || captureApiFor(name, api) == cv::CAP_GSTREAMER;
}

namespace {

// GLib's log handler type, spelled without GLib's headers: OpenCV's
// GStreamer backend loads GLib, and the handler is set through the symbol
// the loaded library exports, so that a build without GLib's headers (or a
// program without GStreamer) needs nothing more.
typedef void (*GLibLogHandler)(const char* domain, int level, const char* message, void* data);
typedef GLibLogHandler (*GLibSetDefaultHandler)(GLibLogHandler handler, void* data);

void dropGLibMessage(const char*, int, const char*, void*) {}

}  // namespace

void quietCaptureLibrary() {
  // Quiet is FFmpeg's level -8.
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
  setenv("OPENCV_FFMPEG_LOGLEVEL", "-8", 0);
  // GStreamer's own warnings (GStreamer-CRITICAL when OpenCV drops a
  // pipeline that did not start, for one) go through GLib's default log
  // handler to standard error, in the middle of the report.
  const GLibSetDefaultHandler setDefaultHandler =
      reinterpret_cast<GLibSetDefaultHandler>(dlsym(RTLD_DEFAULT, "g_log_set_default_handler"));
  if (setDefaultHandler != nullptr) setDefaultHandler(dropGLibMessage, nullptr);
}

std::string pipelineNotOpenedLine(const std::string& name) {
  return "camera: the GStreamer pipeline did not open (try it with gst-launch-1.0, its appsink replaced by "
         "fakesink): '" + name + "'";
}

int cameraControlProperty(const std::string& name) {
  for (const ControlName& entry : controlNames) {
    if (name == entry.name) {
      return entry.property;
    }
  }
  return -1;
}

std::string cameraControlNames() {
  std::string names;
  for (const ControlName& entry : controlNames) {
    names += (names.empty() ? "" : ", ") + std::string(entry.name);
  }
  return names;
}

std::string controlReportLine(const CameraControl& control, bool accepted, double readBack) {
  return requestReportLine("camera control " + control.name + "=" + propertyText(control.value), accepted,
                        propertyText(readBack));
}

std::string fourccText(double property) {
  const int code = propertyAsInt(property);
  std::string text;
  for (int shift = 0; shift < 32; shift += 8) {
    const char c = static_cast<char>((code >> shift) & 0xFF);
    if (c < 0x20 || c > 0x7E) {
      return std::to_string(code);
    }
    text += c;
  }
  return text;
}

FrameRead checkFrame(const cv::Mat& frame, cv::Size expected) {
  const bool sizeChecked = !expected.empty();
  if (frame.type() != CV_8UC3 || (sizeChecked && frame.size() != expected)) {
    std::cerr << "frame not grabbed properly: " << frame.cols << "x" << frame.rows << " with " << frame.channels()
              << " channels of " << frame.elemSize1() * 8 << " bits, expected ";
    if (sizeChecked) {
      std::cerr << expected.width << "x" << expected.height << " like the first frame, with ";
    }
    std::cerr << "3 channels of 8 bits" << std::endl;
    return frameMalformed;
  }
  return frameRead;
}


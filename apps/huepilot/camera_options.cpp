#include "apps/huepilot/camera_options.h"

#include <cstring>

#include "apps/huepilot/option_readers.h"
#include "common/option_values.h"
#include "camera/capture.h"

// --camera SOURCE: a plain non-negative integer is a device index, anything
// else a device path, video file or image-sequence pattern.
ParseOutcome applyCamera(CommandLine& options, char** values, std::string&) {
  parseCameraSource(values[0], options.cameraIndex, options.cameraName);
  return parseRun;
}

// --size WxH, each 1 to 65535 pixels.
ParseOutcome applySize(CommandLine& options, char** values, std::string& problem) {
  const char* value = values[0];
  const char* cross = std::strchr(value, 'x');
  long long width = 0, height = 0;
  const bool plain = cross != NULL && isDigit(value[0]) && isDigit(cross[1]) &&
                     parseDecimal(std::string(value, cross).c_str(), width) && parseDecimal(cross + 1, height);
  if (!plain || width < 1 || width > 65535 || height < 1 || height > 65535) {
    problem = "--size: not WIDTHxHEIGHT in pixels, such as 640x480: " + quoted(value);
    return parseError;
  }
  options.capture.width = static_cast<int>(width);
  options.capture.height = static_cast<int>(height);
  return parseRun;
}

ParseOutcome applyFps(CommandLine& options, char** values, std::string& problem) {
  return readPositiveNumber("--fps", "frames per second", values[0], options.capture.fps, problem);
}

ParseOutcome applyFourcc(CommandLine& options, char** values, std::string& problem) {
  const char* value = values[0];
  bool printable = std::strlen(value) == 4;
  for (const char* c = value; printable && *c; ++c) {
    printable = *c >= 0x20 && *c <= 0x7E;
  }
  if (!printable) {
    problem = "--fourcc: not four characters such as MJPG or YUYV: " + quoted(value);
    return parseError;
  }
  options.capture.fourcc = value;
  return parseRun;
}

ParseOutcome applyCameraApi(CommandLine& options, char** values, std::string& problem) {
  const char* value = values[0];
  if (std::strcmp(value, "v4l2") == 0) {
    options.capture.api = cv::CAP_V4L2;
  } else if (std::strcmp(value, "gstreamer") == 0) {
    options.capture.api = cv::CAP_GSTREAMER;
  } else if (std::strcmp(value, "any") == 0) {
    options.capture.api = cv::CAP_ANY;
  } else {
    problem = "--camera-api: not v4l2, gstreamer or any: " + quoted(value);
    return parseError;
  }
  options.capture.apiName = value;
  return parseRun;
}

// --camera-control NAME=VALUE, repeatable; controls are set in the order
// given.
ParseOutcome applyCameraControl(CommandLine& options, char** values, std::string& problem) {
  const char* value = values[0];
  const char* equals = std::strchr(value, '=');
  const std::string name = equals ? std::string(value, equals) : std::string(value);
  CameraControl control;
  control.name = name;
  control.property = cameraControlProperty(name);
  if (control.property < 0) {
    problem = "--camera-control: unknown control " + quoted(name.c_str()) + " (known: " + cameraControlNames() + ")";
    return parseError;
  }
  if (equals == NULL || !parseReal(equals + 1, control.value)) {
    problem = "--camera-control: not NAME=VALUE with a number for VALUE: " + quoted(value);
    return parseError;
  }
  options.capture.controls.push_back(control);
  return parseRun;
}

// The longest stall --camera-timeout waits for: a day. The watch keeps its
// deadline in microseconds of the monotonic clock, and a pipeline's start
// waits on the standard clock: far longer timeouts overflow both, and the
// run would end at once as if the camera had stalled.
const long longestCameraTimeoutSeconds = 86400;

ParseOutcome applyCameraTimeout(CommandLine& options, char** values, std::string& problem) {
  double seconds = 0;
  if (readPositiveNumber("--camera-timeout", "seconds", values[0], seconds, problem) == parseError) return parseError;
  if (seconds > longestCameraTimeoutSeconds) {
    problem = "--camera-timeout: more than a day (" + std::to_string(longestCameraTimeoutSeconds) +
              " seconds): " + quoted(values[0]);
    return parseError;
  }
  options.cameraTimeout = seconds;
  return parseRun;
}

ParseOutcome applyReopenCamera(CommandLine& options, char**, std::string&) {
  options.reopenCamera = true;
  return parseRun;
}

ParseOutcome applyRealtime(CommandLine& options, char**, std::string&) {
  options.play.realtime = true;
  return parseRun;
}

ParseOutcome applyLoop(CommandLine& options, char**, std::string&) {
  options.play.loop = true;
  return parseRun;
}

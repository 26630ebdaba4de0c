#include "app/options.h"

#include "common/option_values.h"

#include <termios.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "track/frame_pipeline.h"
#include "track/steering.h"

namespace {

const char* const positionalNames[7] = {"hMin", "hMax", "sMin", "sMax", "vMin", "vMax", "debugMode"};

struct BaudEntry {
  long rate;
  unsigned int code;
};

const BaudEntry baudTable[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},
    {150, B150},       {200, B200},       {300, B300},       {600, B600},
    {1200, B1200},     {1800, B1800},     {2400, B2400},     {4800, B4800},
    {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
    {115200, B115200}, {230400, B230400},
#ifdef B460800
    {460800, B460800},
#endif
#ifdef B500000
    {500000, B500000},
#endif
#ifdef B576000
    {576000, B576000},
#endif
#ifdef B921600
    {921600, B921600},
#endif
#ifdef B1000000
    {1000000, B1000000},
#endif
#ifdef B1152000
    {1152000, B1152000},
#endif
#ifdef B1500000
    {1500000, B1500000},
#endif
#ifdef B2000000
    {2000000, B2000000},
#endif
#ifdef B2500000
    {2500000, B2500000},
#endif
#ifdef B3000000
    {3000000, B3000000},
#endif
#ifdef B3500000
    {3500000, B3500000},
#endif
#ifdef B4000000
    {4000000, B4000000},
#endif
};


}  // namespace

unsigned int baudCodeForRate(long bitsPerSecond) {
  for (const BaudEntry& entry : baudTable) {
    if (entry.rate == bitsPerSecond) {
      return entry.code;
    }
  }
  return 0;
}

namespace {

// --camera SOURCE: a plain non-negative integer is a device index, anything
// else a device path, video file or image-sequence pattern.
ParseOutcome applyCamera(CommandLine& line, const char* value, std::string&) {
  parseCameraSource(value, line.cameraIndex, line.cameraName);
  return parseRun;
}

ParseOutcome applySerial(CommandLine& line, const char* value, std::string&) {
  // Points into argv (or past the '=' of an argv element), which lives as
  // long as the process.
  line.serialPath = const_cast<char*>(value);
  return parseRun;
}

ParseOutcome applyBaud(CommandLine& line, const char* value, std::string& problem) {
  long long rate;
  if (!parseDecimal(value, rate)) {
    problem = "--baud: not a number of bits per second: " + quoted(value);
    return parseError;
  }
  const unsigned int code = (rate > 0 && rate <= LONG_MAX) ? baudCodeForRate(static_cast<long>(rate)) : 0;
  if (code == 0) {
    problem = "--baud: the serial line has no speed of " + std::string(value) + " bits per second";
    return parseError;
  }
  line.baudCode = code;
  return parseRun;
}

ParseOutcome applyHueWrap(CommandLine& line, const char*, std::string&) {
  line.hueWrap = true;
  return parseRun;
}

// An area bound in pixels: 0 to 4294967295.
ParseOutcome applyAreaBound(const char* option, unsigned int& bound, CommandLine& line, const char* value,
                            std::string& problem) {
  if (!readAreaBound(option, value, bound, problem)) {
    return parseError;
  }
  line.areaGiven = true;
  return parseRun;
}

ParseOutcome applyMinArea(CommandLine& line, const char* value, std::string& problem) {
  return applyAreaBound("--min-area", line.minArea, line, value, problem);
}

ParseOutcome applyMaxArea(CommandLine& line, const char* value, std::string& problem) {
  return applyAreaBound("--max-area", line.maxArea, line, value, problem);
}

// --ref X,Y (two numbers, fractions allowed) or --ref center.
ParseOutcome applyRef(CommandLine& line, const char* value, std::string& problem) {
  bool centre;
  if (!parseReferencePoint(value, centre, line.referencePoint)) {
    problem = "--ref: not X,Y or center: " + quoted(value);
    return parseError;
  }
  line.referenceKind = centre ? referenceFrameCentre : referenceFixed;
  return parseRun;
}

// --size WxH, each 1 to 65535 pixels.
ParseOutcome applySize(CommandLine& line, const char* value, std::string& problem) {
  const char* cross = std::strchr(value, 'x');
  long long width = 0, height = 0;
  const bool plain = cross != NULL && isDigit(value[0]) && isDigit(cross[1]) &&
                     parseDecimal(std::string(value, cross).c_str(), width) && parseDecimal(cross + 1, height);
  if (!plain || width < 1 || width > 65535 || height < 1 || height > 65535) {
    problem = "--size: not WIDTHxHEIGHT in pixels, such as 640x480: " + quoted(value);
    return parseError;
  }
  line.capture.width = static_cast<int>(width);
  line.capture.height = static_cast<int>(height);
  return parseRun;
}

ParseOutcome applyFps(CommandLine& line, const char* value, std::string& problem) {
  double fps;
  if (!parseReal(value, fps) || fps <= 0) {
    problem = "--fps: not a positive number of frames per second: " + quoted(value);
    return parseError;
  }
  line.capture.fps = fps;
  return parseRun;
}

ParseOutcome applyFourcc(CommandLine& line, const char* value, std::string& problem) {
  bool printable = std::strlen(value) == 4;
  for (const char* c = value; printable && *c; ++c) {
    printable = *c >= 0x20 && *c <= 0x7E;
  }
  if (!printable) {
    problem = "--fourcc: not four characters such as MJPG or YUYV: " + quoted(value);
    return parseError;
  }
  line.capture.fourcc = value;
  return parseRun;
}

ParseOutcome applyCameraApi(CommandLine& line, const char* value, std::string& problem) {
  if (std::strcmp(value, "v4l2") == 0) {
    line.capture.api = cv::CAP_V4L2;
  } else if (std::strcmp(value, "gstreamer") == 0) {
    line.capture.api = cv::CAP_GSTREAMER;
  } else if (std::strcmp(value, "any") == 0) {
    line.capture.api = cv::CAP_ANY;
  } else {
    problem = "--camera-api: not v4l2, gstreamer or any: " + quoted(value);
    return parseError;
  }
  line.capture.apiName = value;
  return parseRun;
}

// --camera-control NAME=VALUE, repeatable; controls are set in the order
// given.
ParseOutcome applyCameraControl(CommandLine& line, const char* value, std::string& problem) {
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
  line.capture.controls.push_back(control);
  return parseRun;
}

ParseOutcome applyStats(CommandLine& line, const char* value, std::string& problem) {
  double seconds;
  if (!parseReal(value, seconds) || seconds <= 0) {
    problem = "--stats: not a positive number of seconds: " + quoted(value);
    return parseError;
  }
  line.statsInterval = seconds;
  return parseRun;
}

ParseOutcome applyReopenSerial(CommandLine& line, const char*, std::string&) {
  line.reopenSerial = true;
  return parseRun;
}

ParseOutcome applyStopOnExit(CommandLine& line, const char*, std::string&) {
  line.stopOnExit = true;
  return parseRun;
}

ParseOutcome applyCameraTimeout(CommandLine& line, const char* value, std::string& problem) {
  double seconds;
  if (!parseReal(value, seconds) || seconds <= 0) {
    problem = "--camera-timeout: not a positive number of seconds: " + quoted(value);
    return parseError;
  }
  line.cameraTimeout = seconds;
  return parseRun;
}

ParseOutcome applyReopenCamera(CommandLine& line, const char*, std::string&) {
  line.reopenCamera = true;
  return parseRun;
}

ParseOutcome applyHelp(CommandLine&, const char*, std::string&) { return parseHelp; }
ParseOutcome applyVersion(CommandLine&, const char*, std::string&) { return parseVersion; }

// One command-line option. A value is given as --name VALUE or --name=VALUE;
// options without a valueName take none.
struct OptionEntry {
  const char* name;
  const char* valueName;  // NULL for an option without a value
  const char* help;       // lines of the --help text, separated by '\n'
  ParseOutcome (*apply)(CommandLine& line, const char* value, std::string& problem);
};

const OptionEntry optionTable[] = {
    {"--camera", "SOURCE",
     "device index (default 1), device path such as\n/dev/video2, video file, or image sequence such as\n"
     "frames/%04d.png",
     applyCamera},
    {"--serial", "PATH", "serial device of the motor controller (default /dev/ttyS0)", applySerial},
    {"--baud", "N", "line speed in bits per second (default 230400)", applyBaud},
    {"--hue-wrap", NULL,
     "with hMin above hMax the hue window wraps round:\nhue >= hMin or hue <= hMax (red across 0/180)", applyHueWrap},
    {"--min-area", "N", "drop blobs of fewer than N pixels (default 0)", applyMinArea},
    {"--max-area", "N", "drop blobs of more than N pixels (default 1000000)", applyMaxArea},
    {"--ref", "X,Y|center",
     "measure the bearing from X,Y (default 320,240), or from\nthe centre of the first frame", applyRef},
    {"--size", "WxH", "ask the camera for frames of W x H pixels", applySize},
    {"--fps", "N", "ask the camera for N frames per second", applyFps},
    {"--fourcc", "CODE", "ask the camera for a pixel format such as MJPG or YUYV", applyFourcc},
    {"--camera-api", "API",
     "open the camera through v4l2 or gstreamer, or let\nOpenCV choose: any (the default; a SOURCE holding '!'\n"
     "is a GStreamer pipeline)",
     applyCameraApi},
    {"--camera-control", "NAME=VALUE",
     "set a camera control after opening (repeatable), in\nthe driver's own values: auto_exposure, exposure,\n"
     "auto_wb, wb_temperature, gain, brightness, contrast,\nsaturation",
     applyCameraControl},
    {"--stats", "SECONDS", "print run statistics on standard error every SECONDS", applyStats},
    {"--reopen-serial", NULL, "close a serial line that hung up and reopen PATH\nabout once a second",
     applyReopenSerial},
    {"--camera-timeout", "SECONDS",
     "when no frame has come for SECONDS, send the stop\ncommand and end with status 3",
     applyCameraTimeout},
    {"--reopen-camera", NULL,
     "with --camera-timeout: reopen the stalled camera about\nonce a second instead, and steer again when frames\n"
     "return",
     applyReopenCamera},
    {"--stop-on-exit", NULL,
     "send the stop command D,0,0 on Ctrl-C, SIGTERM,\nSIGHUP, the end of the camera and error exits",
     applyStopOnExit},
    {"--help", NULL, "show this text", applyHelp},
    {"--version", NULL, "show the version", applyVersion},
};

const OptionEntry* findOption(const std::string& name) {
  for (const OptionEntry& entry : optionTable) {
    if (name == entry.name) {
      return &entry;
    }
  }
  return NULL;
}

// "--name VALUE" or "--name", as the usage line and the help show it.
std::string optionSynopsis(const OptionEntry& entry) {
  return entry.valueName ? std::string(entry.name) + " " + entry.valueName : std::string(entry.name);
}

// Reads the options before the seven integers; i is left on the first of
// them. Returns parseRun unless an option ends the parse.
ParseOutcome parseOptions(int argc, char** argv, int& i, CommandLine& line, std::string& problem) {
  for (; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "--") == 0) {
      ++i;
      break;
    }
    if (!looksLikeOption(arg)) {
      break;  // the first integer; "-1" and other numbers are values
    }
    std::string name = std::strcmp(arg, "-h") == 0 ? "--help" : arg;
    const char* value = NULL;
    const std::string::size_type equals = name.find('=');
    if (equals != std::string::npos) {
      value = arg + equals + 1;
      name.erase(equals);
    }
    const OptionEntry* entry = findOption(name);
    if (entry == NULL) {
      problem = "unknown option " + name;
      return parseError;
    }
    if (entry->valueName == NULL) {
      if (value != NULL) {
        problem = name + " takes no value";
        return parseError;
      }
    } else if (value == NULL) {
      if (i + 1 >= argc) {
        problem = name + " needs a value";
        return parseError;
      }
      value = argv[++i];
      if (looksLikeOption(value)) {
        problem = name + " needs a value, not the option " + value;
        return parseError;
      }
    }
    if (value != NULL && *value == '\0') {
      problem = name + " needs a value";
      return parseError;
    }
    const ParseOutcome outcome = entry->apply(line, value, problem);
    if (outcome != parseRun) {
      return outcome;
    }
  }
  return parseRun;
}

// Reads the seven integers from argv[i].
ParseOutcome parsePositionals(int argc, char** argv, int i, CommandLine& line, std::string& problem) {
  const int available = argc - i;
  if (available < 7) {
    problem = "expected 7 integers (hMin hMax sMin sMax vMin vMax debugMode), got " +
              std::to_string(available < 0 ? 0 : available);
    return parseError;
  }
  for (int k = 0; k < 7; ++k) {
    const char* arg = argv[i + k];
    long long value;
    if (!parseDecimal(arg, value)) {
      problem = std::string(positionalNames[k]) + " is not an integer: " + quoted(arg);
      return parseError;
    }
    // Bounds take signed or unsigned 32-bit values (-1 and 4294967295 are
    // the same bound); debugMode is signed.
    if (k < 6 ? !parseBound(arg, line.bounds[k]) : value < -2147483648LL || value > 2147483647LL) {
      problem = std::string(positionalNames[k]) + " is outside the 32-bit range: " + quoted(arg);
      return parseError;
    }
    if (k == 6) {
      line.debugMode = static_cast<int>(value);
    }
  }
  // Extra arguments after the seventh integer are ignored, but a misplaced
  // option would be silently lost, so it is refused.
  for (int k = i + 7; k < argc; ++k) {
    if (looksLikeOption(argv[k])) {
      problem = std::string(argv[k]) + ": options come before the seven integers";
      return parseError;
    }
  }
  return parseRun;
}

}  // namespace

const char* usageLine() {
  static const std::string usage = [] {
    std::string text = "usage: huepilot";
    for (const OptionEntry& entry : optionTable) {
      if (entry.apply != applyHelp && entry.apply != applyVersion) {
        text += " [" + optionSynopsis(entry) + "]";
      }
    }
    return text + " hMin hMax sMin sMax vMin vMax debugMode";
  }();
  return usage.c_str();
}

void printHelp(std::ostream& out) {
  out << usageLine() << "\n"
      << "\n"
      << "Steers a vehicle toward the largest blob whose HSV colour lies in\n"
      << "[hMin, hMax] x [sMin, sMax] x [vMin, vMax] (hue 0-180, saturation and\n"
      << "value 0-255; -1 as an upper bound means no limit). debugMode 1 prints\n"
      << "traces and writes segmented-smooth.jpg and blob.jpg every processed frame.\n"
      << "\n";
  std::vector<std::pair<std::string, const char*>> rows;
  for (const OptionEntry& entry : optionTable) {
    rows.push_back(std::make_pair(optionSynopsis(entry), entry.help));
  }
  printOptionHelp(out, rows);
  out.flush();
}

namespace {

// A problem quotes the user's arguments; control characters in them are
// shown as \xHH, so the report stays on one line.
std::string oneLine(const std::string& text) {
  std::string result;
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(c));
      result += escaped;
    } else {
      result += c;
    }
  }
  return result;
}

}  // namespace

ParseOutcome parseCommandLine(int argc, char** argv, CommandLine& line, std::string& problem) {
  line.cameraIndex = 1;
  line.cameraName.clear();
  line.serialPath = NULL;
  line.baudCode = B230400;
  line.debugMode = 0;
  line.hueWrap = false;
  line.areaGiven = false;
  line.minArea = defaultMinBlobArea;
  line.maxArea = defaultMaxBlobArea;
  line.referenceKind = referenceDefault;
  line.referencePoint = defaultReferencePoint;
  line.capture = CaptureRequest();
  line.statsInterval = 0;
  line.reopenSerial = false;
  line.stopOnExit = false;
  line.cameraTimeout = 0;
  line.reopenCamera = false;

  int i = 1;
  ParseOutcome outcome = parseOptions(argc, argv, i, line, problem);
  if (outcome == parseRun && line.minArea > line.maxArea) {
    problem = "--min-area " + std::to_string(line.minArea) + " is above --max-area " + std::to_string(line.maxArea);
    outcome = parseError;
  }
  if (outcome == parseRun && line.reopenCamera && line.cameraTimeout <= 0) {
    problem = "--reopen-camera needs --camera-timeout";
    outcome = parseError;
  }
  if (outcome == parseRun) {
    outcome = parsePositionals(argc, argv, i, line, problem);
  }
  if (outcome == parseError) {
    problem = oneLine(problem);
  }
  return outcome;
}

void reportOptionSettings(std::ostream& out, const CommandLine& line) {
  if (line.hueWrap) {
    out << "hue wrap: on" << std::endl;
  }
  if (line.areaGiven) {
    out << "blob area: " << line.minArea << " to " << line.maxArea << std::endl;
  }
  if (line.referenceKind == referenceFixed) {
    reportReferencePoint(out, line.referencePoint);
  }
  if (line.statsInterval > 0) {
    out << "stats every " << line.statsInterval << " s" << std::endl;
  }
  if (line.cameraTimeout > 0) {
    out << "camera timeout " << line.cameraTimeout << " s" << (line.reopenCamera ? ", reopening" : "") << std::endl;
  }
}

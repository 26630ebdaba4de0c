#include "options.h"

#include <termios.h>

#include <climits>
#include <cstdlib>
#include <cstring>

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

// Decimal text with an optional sign and nothing else (no blanks, no
// trailing characters). A number too large for a long long is clamped to its
// limits, so range checks reject it.
bool parseDecimal(const char* text, long long& value) {
  const char* digits = (*text == '-' || *text == '+') ? text + 1 : text;
  if (*digits < '0' || *digits > '9') {
    return false;
  }
  char* end = NULL;
  value = std::strtoll(text, &end, 10);
  return *end == '\0';
}

bool looksLikeOption(const char* arg) {
  return arg[0] == '-' && (arg[1] == '-' || arg[1] == 'h');
}

std::string quoted(const char* text) { return std::string("'") + text + "'"; }

}  // namespace

unsigned int baudCodeForRate(long bitsPerSecond) {
  for (const BaudEntry& entry : baudTable) {
    if (entry.rate == bitsPerSecond) {
      return entry.code;
    }
  }
  return 0;
}

const char* usageLine() {
  return "usage: huepilot [--camera SOURCE] [--serial PATH] [--baud N] "
         "hMin hMax sMin sMax vMin vMax debugMode";
}

void printHelp(std::ostream& out) {
  out << usageLine() << "\n"
      << "\n"
      << "Steers a vehicle toward the largest blob whose HSV colour lies in\n"
      << "[hMin, hMax] x [sMin, sMax] x [vMin, vMax] (hue 0-180, saturation and\n"
      << "value 0-255; -1 as an upper bound means no limit). debugMode 1 prints\n"
      << "traces and writes segmented-smooth.jpg and blob.jpg every processed frame.\n"
      << "\n"
      << "  --camera SOURCE  device index (default 1), device path such as\n"
      << "                   /dev/video2, video file, or image sequence such as\n"
      << "                   frames/%04d.png\n"
      << "  --serial PATH    serial device of the motor controller (default /dev/ttyS0)\n"
      << "  --baud N         line speed in bits per second (default 230400)\n"
      << "  --help           show this text\n"
      << "  --version        show the version\n";
  out.flush();
}

ParseOutcome parseCommandLine(int argc, char** argv, CommandLine& line, std::string& problem) {
  line.cameraIndex = 1;
  line.cameraName.clear();
  line.serialPath = NULL;
  line.baudCode = B230400;
  line.debugMode = 0;

  int i = 1;
  for (; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "--") == 0) {
      ++i;
      break;
    }
    if (!looksLikeOption(arg)) {
      break;  // the first integer; "-1" and other numbers are values
    }
    if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
      return parseHelp;
    }
    if (std::strcmp(arg, "--version") == 0) {
      return parseVersion;
    }

    // --name VALUE or --name=VALUE
    std::string name = arg;
    const char* value = NULL;
    std::string::size_type equals = name.find('=');
    if (equals != std::string::npos) {
      value = arg + equals + 1;
      name.erase(equals);
    }
    if (name != "--camera" && name != "--serial" && name != "--baud") {
      problem = "unknown option " + name;
      return parseError;
    }
    if (value == NULL) {
      if (i + 1 >= argc) {
        problem = name + " needs a value";
        return parseError;
      }
      value = argv[++i];
    }

    if (name == "--camera") {
      long long index;
      if (*value == '\0') {
        problem = "--camera needs a value";
        return parseError;
      }
      if (value[0] != '-' && value[0] != '+' && parseDecimal(value, index) && index <= INT_MAX) {
        line.cameraIndex = static_cast<int>(index);
        line.cameraName.clear();
      } else {
        line.cameraIndex = -1;
        line.cameraName = value;
      }
    } else if (name == "--serial") {
      // Points into argv (or past the '=' of an argv element), which lives
      // as long as the process.
      line.serialPath = const_cast<char*>(value);
    } else {
      long long rate;
      if (!parseDecimal(value, rate)) {
        problem = "--baud: not a number of bits per second: " + quoted(value);
        return parseError;
      }
      unsigned int code = (rate > 0 && rate <= LONG_MAX) ? baudCodeForRate(static_cast<long>(rate)) : 0;
      if (code == 0) {
        problem = "--baud: the serial line has no speed of " + std::string(value) + " bits per second";
        return parseError;
      }
      line.baudCode = code;
    }
  }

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
    const long long highest = k < 6 ? 4294967295LL : 2147483647LL;
    if (value < -2147483648LL || value > highest) {
      problem = std::string(positionalNames[k]) + " is outside the 32-bit range: " + quoted(arg);
      return parseError;
    }
    if (k < 6) {
      line.bounds[k] = static_cast<unsigned int>(value & 0xFFFFFFFFLL);
    } else {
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

#include "options.h"

#include <termios.h>

#include <algorithm>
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

namespace {

// --camera SOURCE: a plain non-negative integer is a device index, anything
// else a device path, video file or image-sequence pattern.
ParseOutcome applyCamera(CommandLine& line, const char* value, std::string&) {
  long long index;
  if (value[0] != '-' && value[0] != '+' && parseDecimal(value, index) && index <= INT_MAX) {
    line.cameraIndex = static_cast<int>(index);
    line.cameraName.clear();
  } else {
    line.cameraIndex = -1;
    line.cameraName = value;
  }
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
  std::string::size_type column = 0;
  for (const OptionEntry& entry : optionTable) {
    column = std::max(column, optionSynopsis(entry).size());
  }
  for (const OptionEntry& entry : optionTable) {
    std::string synopsis = optionSynopsis(entry);
    std::string lead = "  " + synopsis + std::string(column - synopsis.size() + 2, ' ');
    const char* text = entry.help;
    for (;;) {
      const char* end = std::strchr(text, '\n');
      out << lead << (end ? std::string(text, end) : std::string(text)) << "\n";
      if (!end) break;
      text = end + 1;
      lead = std::string(column + 4, ' ');
    }
  }
  out.flush();
}

ParseOutcome parseCommandLine(int argc, char** argv, CommandLine& line, std::string& problem) {
  line.cameraIndex = 1;
  line.cameraName.clear();
  line.serialPath = NULL;
  line.baudCode = B230400;
  line.debugMode = 0;

  int i = 1;
  const ParseOutcome outcome = parseOptions(argc, argv, i, line, problem);
  if (outcome != parseRun) {
    return outcome;
  }
  return parsePositionals(argc, argv, i, line, problem);
}

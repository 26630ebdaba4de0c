/*
 * Reads the command line into a CommandLine and reports the outcome. parseCommandLine hands
 * optionTable to parseOptions, which finds the handler for an option; a handler stores its value
 * in the CommandLine, or sets problem and returns parseError. Handlers see one option at a time,
 * in the order given, so conditions that join two options are checked after all of them are read.
 * The seven integers come last. The usage line and the help are produced from the same table, and
 * reportOptionSettings prints the settings that differ from a plain run.
 */
#include "app/options.h"

#include "app/target_options.h"
#include "app/tracking_options.h"
#include "common/option_values.h"
#include "common/serve_address.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "track/frame_pipeline.h"
#include "track/steering.h"

namespace {

// Pairs a speed in bits per second with its termios constant. The two are kept apart because the
// constant's value need not be the speed itself.
struct BaudEntry {
  long rate;
  unsigned int code;
};

// The speeds above 230400 are not defined on every platform, so such an entry exists only where
// termios.h has its constant. On a system without it, the speed is refused like any other unknown
// one.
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

// Matches exactly, without rounding to a near speed: 9600 gives B9600, 9601 gives 0. The table has
// no entry for B0, the hang-up code, so 0 can stand for "no such speed".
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
ParseOutcome applyCamera(CommandLine& line, char** values, std::string&) {
  parseCameraSource(values[0], line.cameraIndex, line.cameraName);
  return parseRun;
}

ParseOutcome applySerial(CommandLine& line, char** values, std::string&) {
  // Points into argv (or past the '=' of an argv element), which lives as
  // long as the process.
  line.serialPath = values[0];
  return parseRun;
}

ParseOutcome applyBaud(CommandLine& line, char** values, std::string& problem) {
  const char* value = values[0];
  long long rate;
  if (!parseDecimal(value, rate)) {
    problem = "--baud: not a number of bits per second: " + quoted(value);
    return parseError;
  }
  // The range is tested before the cast because long has 32 bits on a 32-bit board. There
  // 4294976896 (2^32 + 9600) would shrink to 9600 and be accepted. A rate out of range gets code 0
  // and so shares the message for an unknown speed.
  const unsigned int code = (rate > 0 && rate <= LONG_MAX) ? baudCodeForRate(static_cast<long>(rate)) : 0;
  if (code == 0) {
    problem = "--baud: the serial line has no speed of " + std::string(value) + " bits per second";
    return parseError;
  }
  line.baudCode = code;
  return parseRun;
}

// --size WxH, each 1 to 65535 pixels.
ParseOutcome applySize(CommandLine& line, char** values, std::string& problem) {
  const char* value = values[0];
  const char* cross = std::strchr(value, 'x');
  long long width = 0, height = 0;
  // The order of the tests matters: cross[1] may be read only once an x was found, and is the
  // terminating zero when the x comes last. The digit tests refuse a sign in front of either
  // number, which parseDecimal would let through, as it must for a bound of -1.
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

// A number above 0 of unit for option into number; a usage error
// otherwise.
ParseOutcome readPositiveNumber(const char* option, const char* unit, const char* value, double& number,
                                std::string& problem) {
  // Read into a local first, so number keeps its earlier value, usually a default, when the text
  // is refused.
  double read;
  if (!parseReal(value, read) || read <= 0) {
    problem = std::string(option) + ": not a positive number of " + unit + ": " + quoted(value);
    return parseError;
  }
  number = read;
  return parseRun;
}

ParseOutcome applyFps(CommandLine& line, char** values, std::string& problem) {
  return readPositiveNumber("--fps", "frames per second", values[0], line.capture.fps, problem);
}

ParseOutcome applyFourcc(CommandLine& line, char** values, std::string& problem) {
  const char* value = values[0];
  // The loop stops at the first character outside 0x20 to 0x7E. A byte of 0x80 or more is refused
  // whether char is signed (it is then negative) or unsigned (it is then above 0x7E).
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

ParseOutcome applyCameraApi(CommandLine& line, char** values, std::string& problem) {
  const char* value = values[0];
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
  // Reached only for one of the three known words, so api and apiName describe the same choice.
  line.capture.apiName = value;
  return parseRun;
}

// --camera-control NAME=VALUE, repeatable; controls are set in the order
// given.
ParseOutcome applyCameraControl(CommandLine& line, char** values, std::string& problem) {
  const char* value = values[0];
  const char* equals = std::strchr(value, '=');
  // Without an equals sign the whole text counts as the name. An unknown word is then answered
  // with the list of known controls, while a known control without a value falls through to the
  // NAME=VALUE message.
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
  // Added only when both name and value were accepted, so the list holds no half-filled control.
  line.capture.controls.push_back(control);
  return parseRun;
}

// Zero is refused, so a statsInterval of 0 can only mean that the option was not given;
// reportOptionSettings relies on that.
ParseOutcome applyStats(CommandLine& line, char** values, std::string& problem) {
  return readPositiveNumber("--stats", "seconds", values[0], line.statsInterval, problem);
}

ParseOutcome applyReopenSerial(CommandLine& line, char**, std::string&) {
  line.reopenSerial = true;
  return parseRun;
}

ParseOutcome applyStopOnExit(CommandLine& line, char**, std::string&) {
  line.stopOnExit = true;
  return parseRun;
}

// Refuses zero, which lets the later checks read a rewindSeconds of 0 as "--rewind was not given".
ParseOutcome applyRewind(CommandLine& line, char** values, std::string& problem) {
  return readPositiveNumber("--rewind", "seconds", values[0], line.rewindSeconds, problem);
}

// Refuses zero, so parseCommandLine can take a cameraTimeout of 0 as absent when it checks
// --reopen-camera.
ParseOutcome applyCameraTimeout(CommandLine& line, char** values, std::string& problem) {
  return readPositiveNumber("--camera-timeout", "seconds", values[0], line.cameraTimeout, problem);
}

ParseOutcome applyRealtime(CommandLine& line, char**, std::string&) {
  // Whether the source is a file at all is left to parseCommandLine, as --camera may still follow
  // on the command line.
  line.play.realtime = true;
  return parseRun;
}

ParseOutcome applyLoop(CommandLine& line, char**, std::string&) {
  line.play.loop = true;
  return parseRun;
}

ParseOutcome applyReopenCamera(CommandLine& line, char**, std::string&) {
  line.reopenCamera = true;
  return parseRun;
}

ParseOutcome applyRewindDir(CommandLine& line, char** values, std::string&) {
  line.rewindDir = values[0];
  return parseRun;
}

ParseOutcome applyRewindOnExit(CommandLine& line, char**, std::string&) {
  line.rewindOnExit = true;
  return parseRun;
}

// --rewind-memory MB: 1 to 4000 megabytes (10^6 bytes), within a 32-bit
// board's address space.
ParseOutcome applyRewindMemory(CommandLine& line, char** values, std::string& problem) {
  const char* value = values[0];
  long long megabytes;
  if (!parseDecimal(value, megabytes) || megabytes < 1 || megabytes > 4000) {
    problem = "--rewind-memory: not a number of megabytes from 1 to 4000: " + quoted(value);
    return parseError;
  }
  line.rewindMegabytes = static_cast<unsigned int>(megabytes);
  // The number alone cannot show whether it was typed or is the default. The flag lets
  // parseCommandLine refuse the option without --rewind even when the two are equal.
  line.rewindMemoryGiven = true;
  return parseRun;
}

// --rewind-keep N: the saves kept in the rewind directory, 1 to 1000.
ParseOutcome applyRewindKeep(CommandLine& line, char** values, std::string& problem) {
  const char* value = values[0];
  long long saves;
  if (!parseDecimal(value, saves) || saves < 1 || saves > 1000) {
    problem = "--rewind-keep: not a number of saves from 1 to 1000: " + quoted(value);
    return parseError;
  }
  line.rewindKeep = static_cast<int>(saves);
  line.rewindKeepGiven = true;
  return parseRun;
}

}  // namespace

// The default for --rewind-memory: a fixed share of physical memory in units of 10^6 bytes, held
// between 1 and rewindMemoryCapMegabytes. With the eighth that the help names, 262144 pages of
// 4096 bytes are 1073741824 bytes, the share is 134217728 and the result 134, unless the cap is
// lower.
unsigned int defaultRewindMegabytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  // sysconf returns -1 for a value it cannot tell; the cap is then used as it stands.
  if (pages <= 0 || pageSize <= 0) return rewindMemoryCapMegabytes;
  // The cast comes before the product, so the multiplication is done in 64 bits. In a 32-bit long,
  // 2 GiB of memory would already overflow.
  const unsigned long long share = static_cast<unsigned long long>(pages) * pageSize / rewindMemoryShare;
  const unsigned long long megabytes = share / 1000000;
  // The lower limit matters on a very small machine, where the integer division above can give 0.
  return megabytes < 1 ? 1 : megabytes > rewindMemoryCapMegabytes ? rewindMemoryCapMegabytes
                                                                   : static_cast<unsigned int>(megabytes);
}

namespace {

// The options that need another: --rewind-keep needs --rewind,
// --serve-required needs --serve.
ParseOutcome checkLaterOptions(const CommandLine& line, std::string& problem) {
  // A rewindSeconds of 0 means --rewind was not given. The test uses rewindKeepGiven and not the
  // number, since rewindKeep has a default that would look like a given value.
  if (line.rewindSeconds == 0 && line.rewindKeepGiven) {
    problem = "--rewind-keep needs --rewind";
    return parseError;
  }
  if (line.serveRequired && !line.serve) {
    problem = "--serve-required needs --serve";
    return parseError;
  }
  return parseRun;
}

// The drive options that need another, or each other.
ParseOutcome checkDriveOptions(const CommandLine& line, std::string& problem) {
  // framesSkipped + 1 is the usual step: five frames skipped and one processed make 6. Giving
  // --every 6 outright is therefore accepted together with --rewind.
  if (line.rewindSeconds > 0 && line.every != framesSkipped + 1) {
    // A save lays each processed frame out for a replay that skips five.
    problem = "--rewind needs the usual one frame in 6: its replay folder is laid out for it, not for --every " +
              std::to_string(line.every);
    return parseError;
  }
  // followGiven is one flag shared by all the options that go through readWheelValue and
  // readFollowNumber. It does not record which of them was given, so the message names the whole
  // group.
  if (line.followGiven && !line.driveFollow) {
    problem = "--follow-width, --max-speed, --min-command, --slew, the gains and --seek-seconds need "
              "--drive follow";
    return parseError;
  }
  // Compares the final values, whichever of the two was given or left at its default. With the
  // default maximum of 200, a lone --min-command 210 is within its own range but is refused here.
  // Equal values pass.
  if (line.follow.minCommand > line.follow.maxSpeed) {
    problem = "--min-command " + std::to_string(line.follow.minCommand) + " is above --max-speed " +
              std::to_string(line.follow.maxSpeed);
    return parseError;
  }
  return parseRun;
}

// --serve [ADDRESS:]PORT: the tuning page, served while huepilot drives.
ParseOutcome applyServe(CommandLine& line, char** values, std::string& problem) {
  if (!parseServeAddress(values[0], line.serveAddress, line.servePort, problem)) return parseError;
  // Set only once the address was accepted; checkLaterOptions reads it to decide whether
  // --serve-required makes sense.
  line.serve = true;
  return parseRun;
}

ParseOutcome applyServeRequired(CommandLine& line, char**, std::string&) {
  line.serveRequired = true;
  return parseRun;
}

ParseOutcome applySettingsFile(CommandLine& line, char** values, std::string&) {
  // Only the path is kept; nothing is opened here, so a path without a file behind it is no usage
  // error.
  line.settingsFile = values[0];
  return parseRun;
}

// Options that apply to only one of the modes are not looked at here, since they may come later on
// the line; checkDriveOptions compares them with driveFollow at the end.
ParseOutcome applyDrive(CommandLine& line, char** values, std::string& problem) {
  const char* value = values[0];
  if (std::strcmp(value, "turn") == 0) {
    line.driveFollow = false;
  } else if (std::strcmp(value, "follow") == 0) {
    line.driveFollow = true;
  } else {
    problem = "--drive: not turn or follow: " + quoted(value);
    return parseError;
  }
  return parseRun;
}

// A whole number from low to high for option; a usage error otherwise.
ParseOutcome readWholeNumber(const char* option, const char* value, long long low, long long high, long long& number,
                             std::string& problem) {
  // parseDecimal writes number before the range is tested, so number can hold a refused value
  // after an error. Callers therefore read into a local and copy it to the setting only on
  // success.
  if (!parseDecimal(value, number) || number < low || number > high) {
    problem = std::string(option) + ": not a whole number from " + std::to_string(low) + " to " +
              std::to_string(high) + ": " + quoted(value);
    return parseError;
  }
  return parseRun;
}

ParseOutcome applyEvery(CommandLine& line, char** values, std::string& problem) {
  long long every;
  if (readWholeNumber("--every", values[0], 1, 1000, every, problem) == parseError) return parseError;
  // The range of 1 to 1000 was just checked, so the narrowing to int loses nothing.
  line.every = static_cast<int>(every);
  return parseRun;
}

// A wheel value option of the follow controller: low to maxWheelCommand.
ParseOutcome readWheelValue(CommandLine& line, const char* option, const char* value, long long low, int& field,
                            std::string& problem) {
  long long number;
  if (readWholeNumber(option, value, low, maxWheelCommand, number, problem) == parseError) return parseError;
  field = static_cast<int>(number);
  line.followGiven = true;
  return parseRun;
}

ParseOutcome applyMaxSpeed(CommandLine& line, char** values, std::string& problem) {
  return readWheelValue(line, "--max-speed", values[0], 1, line.follow.maxSpeed, problem);
}

// Zero is allowed here but not for --max-speed and --slew: a largest wheel value of 0 would never
// turn a wheel, and a largest change of 0 would never alter a command.
ParseOutcome applyMinCommand(CommandLine& line, char** values, std::string& problem) {
  return readWheelValue(line, "--min-command", values[0], 0, line.follow.minCommand, problem);
}

ParseOutcome applySlew(CommandLine& line, char** values, std::string& problem) {
  return readWheelValue(line, "--slew", values[0], 1, line.follow.slewPerFrame, problem);
}

// A positive number of the follow controller.
ParseOutcome readFollowNumber(CommandLine& line, const char* option, const char* unit, const char* value,
                              double& field, std::string& problem) {
  // Set before the value is read, unlike in readWheelValue. The difference has no effect, because
  // after a parse error parseCommandLine skips the check that reads the flag.
  line.followGiven = true;
  return readPositiveNumber(option, unit, value, field, problem);
}

ParseOutcome applyFollowWidth(CommandLine& line, char** values, std::string& problem) {
  return readFollowNumber(line, "--follow-width", "pixels", values[0], line.follow.followWidth, problem);
}

// The camera's field of view serves the follow controller and the links
// alike: it needs no --drive follow.
ParseOutcome applyHfov(CommandLine& line, char** values, std::string& problem) {
  // Calls readPositiveNumber directly and not readFollowNumber, which would set followGiven and so
  // make the option demand --drive follow.
  if (readPositiveNumber("--hfov", "degrees", values[0], line.follow.hfovDegrees, problem) == parseError) {
    return parseError;
  }
  // Zero and below are already refused, so only the upper end is left to test: 179.9 passes, 180
  // does not. The value is in the field by now, and the returned parseError is what marks it as
  // unusable.
  if (line.follow.hfovDegrees >= 180) {
    problem = "--hfov: not a field of view below 180 degrees: " + quoted(values[0]);
    return parseError;
  }
  return parseRun;
}

ParseOutcome applySeekSeconds(CommandLine& line, char** values, std::string& problem) {
  return readFollowNumber(line, "--seek-seconds", "seconds", values[0], line.follow.seekSeconds, problem);
}

ParseOutcome applySpeedGain(CommandLine& line, char** values, std::string& problem) {
  // One flag stands for both speed gains. Giving either of them ends the lowering with the frame
  // pace that the help describes for the defaults, so the gain not given is then taken at its full
  // default as well.
  line.follow.speedGainsFollowPace = false;
  return readFollowNumber(line, "--speed-gain", "wheel units", values[0], line.follow.speedGain, problem);
}

ParseOutcome applySpeedDamping(CommandLine& line, char** values, std::string& problem) {
  // Clears the same flag as --speed-gain, so the order of the two options makes no difference.
  line.follow.speedGainsFollowPace = false;
  return readFollowNumber(line, "--speed-damping", "wheel units", values[0], line.follow.speedDamping, problem);
}

// Leaves speedGainsFollowPace alone: the pace concerns the speed gains only, so a tuned turn gain
// does not change how the speed gains behave.
ParseOutcome applyTurnGain(CommandLine& line, char** values, std::string& problem) {
  return readFollowNumber(line, "--turn-gain", "wheel units", values[0], line.follow.turnGain, problem);
}

ParseOutcome applyTurnDamping(CommandLine& line, char** values, std::string& problem) {
  return readFollowNumber(line, "--turn-damping", "wheel units", values[0], line.follow.turnDamping, problem);
}

ParseOutcome applyVfov(CommandLine& line, char** values, std::string& problem) {
  // The vertical angle goes straight into the link settings. The horizontal one is kept with the
  // follow settings, and parseCommandLine copies it over once all options are read.
  return parseFieldOfView("--vfov", values[0], line.links.verticalFov, problem) ? parseRun : parseError;
}

ParseOutcome applyMavlink(CommandLine& line, char** values, std::string& problem) {
  // The link readers return a plain bool and fill problem themselves; here and in the handlers
  // below, that is only translated into a ParseOutcome.
  return parseMavlinkAddress(values[0], line.links, problem) ? parseRun : parseError;
}

// The lower limit is 1 because MAVLink uses ID 0 to address every system, so it cannot name a
// sender. The component ID below has the same limit for the same reason.
ParseOutcome applyMavlinkSystem(CommandLine& line, char** values, std::string& problem) {
  return parseMavlinkId("--mavlink-system", values[0], 1, line.links.mavlinkSystemId, problem) ? parseRun
                                                                                                : parseError;
}

ParseOutcome applyMavlinkComponent(CommandLine& line, char** values, std::string& problem) {
  return parseMavlinkId("--mavlink-component", values[0], 1, line.links.mavlinkComponentId, problem) ? parseRun
                                                                                                      : parseError;
}

ParseOutcome applyBlocksSerial(CommandLine& line, char** values, std::string& problem) {
  // The default rate applies when the text has no :BAUD part. The rate is passed in because the
  // MAVLink serial line has a different default.
  return parseSerialTarget("--blocks-serial", values[0], defaultBlocksSerialRate, line.links.blocksSerial, problem)
             ? parseRun
             : parseError;
}

ParseOutcome applyMqtt(CommandLine& line, char** values, std::string& problem) {
  return parseMqttBroker(values[0], line.links, problem) ? parseRun : parseError;
}

// A topic prefix without the wildcards a subscription would read as such.
ParseOutcome applyMqttTopic(CommandLine& line, char** values, std::string& problem) {
  const std::string prefix = values[0];
  // The empty test must come first, as back() on an empty string is undefined. A trailing slash is
  // refused because the topic names are made by adding a slash and a word: "car/" would give
  // "car//targets", a topic with an empty level.
  if (prefix.empty() || prefix.find_first_of("+#") != std::string::npos || prefix.back() == '/') {
    problem = "--mqtt-topic: not a topic prefix without + or # and without a trailing /: " + quoted(values[0]);
    return parseError;
  }
  line.links.mqttTopic = prefix;
  return parseRun;
}

ParseOutcome applyMqttAcceptSettings(CommandLine& line, char**, std::string&) {
  // Like the other MQTT options, this is accepted here without a broker; checkLinkSettings refuses
  // it after parsing if --mqtt is absent, so the order of the options is free.
  line.links.mqttAcceptSettings = true;
  return parseRun;
}

// The MQTT options whose value is kept as given: the files are opened by
// the MQTT library when it connects.
template <std::string LinkSettings::*field>
ParseOutcome applyMqttText(CommandLine& line, char** values, std::string&) {
  // The member is a template argument and not a run-time one, so each option gets its own plain
  // function from this one body, and its address fits the handler column of optionTable.
  line.links.*field = values[0];
  return parseRun;
}

// The help texts that name a default, built from it.
const std::string cameraHelp = "device index (default " + std::to_string(defaultCameraIndex) +
                               "), device path such as\n/dev/video2, video file, or image sequence such as\n"
                               "frames/%04d.png";
// These strings must stay above optionTable. Objects in one source file are initialised from top
// to bottom, and the table stores their c_str() pointers; a string defined below it would not be
// constructed yet when its pointer is taken. They must not be changed later either, as that could
// move the text.
const std::string serialHelp =
    "serial device of the motor controller (default " + std::string(defaultSerialPath) + ")";
const std::string baudHelp = "line speed in bits per second (default " + std::to_string(defaultBaudRate) + ")";
const std::string minAreaHelp = "drop blobs of fewer than N pixels (default " + std::to_string(defaultMinBlobArea) + ")";
const std::string maxAreaHelp = "drop blobs of more than N pixels (default " + std::to_string(defaultMaxBlobArea) + ")";
const std::string refHelp = "measure the bearing from X,Y (default " + referencePointText(defaultReferencePoint) +
                            "), or from\nthe centre of the first frame";
const std::string rewindMemoryHelp = "with --rewind: keep at most MB megabytes of\ncompressed frames, dropping the "
                                     "oldest (default an\neighth of the memory, at most " +
                                     std::to_string(rewindMemoryCapMegabytes) + ")";
const std::string rewindKeepHelp = "with --rewind: keep the newest N saves in DIR,\nremoving the oldest (default " +
                                   std::to_string(defaultRewindKeep) + ")";
// The links' help texts that name a default, built from it.
std::string plainNumber(double value) {
  // %g leaves out trailing zeros, so 48.8 is shown as 48.8 and not as the 48.800000 that
  // std::to_string would give.
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}
const std::string vfovHelp = "the camera's vertical field of view (default " + plainNumber(defaultVerticalFov) + ")";
const std::string mavlinkHelp =
    "send MAVLink 2 LANDING_TARGET for every processed frame\nwith a target and a HEARTBEAT every second, as a\n"
    "camera, to udp:HOST:PORT or serial:PATH[:BAUD] (speed\ndefault " +
    std::to_string(defaultMavlinkSerialRate) + ")";
const std::string mavlinkSystemHelp =
    "with --mavlink: the system ID (default " + std::to_string(defaultMavlinkSystemId) + ")";
const std::string mavlinkComponentHelp =
    "with --mavlink: the component ID (default " + std::to_string(defaultMavlinkComponentId) + ", a camera)";
const std::string blocksSerialHelp =
    "answer Pixy2-style colour-block requests (getBlocks,\ngetVersion, getResolution) on the serial device PATH\n"
    "(speed default " + std::to_string(defaultBlocksSerialRate) + ")";
const std::string mqttHelp = "publish every processed frame's targets and the run's\nstate to the MQTT broker at HOST "
                             "(port default " + std::to_string(defaultMqttPort) + ")";
const std::string mqttTopicHelp = "with --mqtt: the topics' prefix (default " + std::string(defaultMqttTopic) + ")";
const std::string mqttUsernameHelp = "with --mqtt: log in as NAME, with the password from\n--mqtt-password-file or " +
                                     std::string(mqttPasswordVariable);

const std::string serveHelp = "serve the tuning page while driving, on ADDRESS\n(default " +
                              std::string(defaultServeAddress) + ") and PORT (0: any free port)";

// The options of several targets: each reads its value into line.targets.
template <bool (*read)(const char*, TargetSettings&, std::string&)>
ParseOutcome applyTargetOption(CommandLine& line, char** values, std::string& problem) {
  // The reader is a template argument, which yields one plain function per option for the table.
  // They all write to the same line.targets, and checkTargetSettings looks at the combination once
  // parsing is done.
  return read(values[0], line.targets, problem) ? parseRun : parseError;
}

ParseOutcome applyBlobsOut(CommandLine& line, char** values, std::string&) {
  line.blobsOut = values[0];
  return parseRun;
}

// An entry holds the option's name, how many values it takes, the placeholder for them, the help
// text and the handler. The count must fit the handler: one that reads values[0] needs a count of
// 1. Parsing, usage line and help all read this table, so a new option needs its entry here and
// nowhere else to appear in all three. Help texts carry their own line breaks.
const CommandOption<CommandLine> optionTable[] = {
    {"--camera", 1, "SOURCE", cameraHelp.c_str(), applyCamera},
    {"--serial", 1, "PATH", serialHelp.c_str(), applySerial},
    {"--baud", 1, "N", baudHelp.c_str(), applyBaud},
    {"--hue-wrap", 0, "",
     "with hMin above hMax the hue window wraps round:\nhue >= hMin or hue <= hMax (red across 0/180)",
     applyHueWrap<CommandLine>},
    {"--min-area", 1, "N", minAreaHelp.c_str(), applyMinArea<CommandLine>},
    {"--max-area", 1, "N", maxAreaHelp.c_str(), applyMaxArea<CommandLine>},
    {"--signature", 1, "WINDOW",
     "one more colour window hMin,hMax,sMin,sMax,vMin,vMax\n(repeatable): signature 2, 3, ... (the positional\n"
     "window is 1; 8 in all); hMin above hMax wraps round",
     applyTargetOption<readSignatureOption>},
    {"--min-fullness", 1, "F", "drop blobs filling less than F (0 to 1) of their box",
     applyTargetOption<readMinFullnessOption>},
    {"--aspect", 1, "MIN,MAX", "drop blobs whose box width / height is outside\nMIN to MAX",
     applyTargetOption<readAspectOption>},
    {"--target", 1, "largest|sticky",
     "steer toward the largest blob (the default), or keep\nsteering toward the same tracking ID while it is seen",
     applyTargetOption<readTargetOption>},
    {"--target-signature", 1, "N[,M...]", "steer only toward these signatures, the first seen\nwinning",
     applyTargetOption<readTargetSignatureOption>},
    {"--hold", 1, "N",
     "when the target is lost, repeat the last command for\nup to N processed frames before the stop command\n"
     "(with --drive follow: decaying, then the seek)",
     applyTargetOption<readHoldOption>},
    {"--blobs-out", 1, "PATH",
     "write every processed frame's targets to PATH (a file\nor a FIFO), one JSON object a line", applyBlobsOut},
    {"--ref", 1, "X,Y|center", refHelp.c_str(), applyRef<CommandLine>},
    {"--size", 1, "WxH", "ask the camera for frames of W x H pixels", applySize},
    {"--fps", 1, "N", "ask the camera for N frames per second", applyFps},
    {"--fourcc", 1, "CODE", "ask the camera for a pixel format such as MJPG or YUYV", applyFourcc},
    {"--camera-api", 1, "API",
     "open the camera through v4l2 or gstreamer, or let\nOpenCV choose: any (the default; a SOURCE holding '!'\n"
     "is a GStreamer pipeline)",
     applyCameraApi},
    {"--camera-control", 1, "NAME=VALUE",
     "set a camera control after opening (repeatable), in\nthe driver's own values: auto_exposure, exposure,\n"
     "auto_wb, wb_temperature, gain, brightness, contrast,\nsaturation",
     applyCameraControl},
    {"--stats", 1, "SECONDS", "print run statistics on standard error every SECONDS", applyStats},
    {"--reopen-serial", 0, "", "close a serial line that hung up and reopen PATH\nabout once a second",
     applyReopenSerial},
    {"--camera-timeout", 1, "SECONDS",
     "when no frame has come for SECONDS, send the stop\ncommand and end with status 3",
     applyCameraTimeout},
    {"--reopen-camera", 0, "",
     "with --camera-timeout: reopen the stalled camera about\nonce a second instead, and steer again when frames\n"
     "return",
     applyReopenCamera},
    {"--realtime", 0, "",
     "play a video file or image sequence at its frame rate\n(15 frames per second where it gives none), each\n"
     "frame's capture time when it is due, as a camera's",
     applyRealtime},
    {"--loop", 0, "", "start a video file or image sequence over at its end", applyLoop},
    {"--stop-on-exit", 0, "",
     "send the stop command D,0,0 on Ctrl-C, SIGTERM,\nSIGHUP, the end of the camera and error exits",
     applyStopOnExit},
    {"--rewind", 1, "SECONDS",
     "keep the processed frames of the last SECONDS in\nmemory, saved as a replayable folder on SIGUSR1",
     applyRewind},
    {"--rewind-dir", 1, "DIR", "with --rewind: save under DIR (default the working\ndirectory)", applyRewindDir},
    {"--rewind-on-exit", 0, "", "with --rewind: save once more at the end of the run", applyRewindOnExit},
    {"--rewind-memory", 1, "MB", rewindMemoryHelp.c_str(), applyRewindMemory},
    {"--rewind-keep", 1, "N", rewindKeepHelp.c_str(), applyRewindKeep},
    {"--serve", 1, "[ADDRESS:]PORT", serveHelp.c_str(), applyServe},
    {"--serve-required", 0, "",
     "with --serve: end with status 1 when the page cannot\nbe served (by default huepilot drives on without it)",
     applyServeRequired},
    {"--settings-file", 1, "PATH",
     "start with the window kept in PATH, if there is one;\nthe page's keep and forget buttons write and remove it",
     applySettingsFile},
    {"--drive", 1, "turn|follow",
     "turn: turn on the spot toward the target (the default);\nfollow: drive to it and keep the distance of\n"
     "--follow-width",
     applyDrive},
    {"--every", 1, "N", "process one camera frame in N (default 6); the first\nframe only sizes the images",
     applyEvery},
    {"--follow-width", 1, "PIXELS",
     "follow: the target's box width at the distance to\nkeep (default 100); wider backs off, narrower drives on",
     applyFollowWidth},
    {"--hfov", 1, "DEGREES", "the camera's horizontal field of view (default 62.2),\nfor follow and the links' angles", applyHfov},
    {"--max-speed", 1, "N", "follow: largest wheel value sent, 1 to 230 (default 200)", applyMaxSpeed},
    {"--min-command", 1, "N",
     "follow: smallest non-zero wheel value, the one that\novercomes the motors' stiction (default 40)",
     applyMinCommand},
    {"--slew", 1, "N", "follow: largest change of a wheel value from one\ncommand to the next (default 60)",
     applySlew},
    {"--speed-gain", 1, "K",
     "follow: wheel units per unit of relative distance\nerror (default 1000, lowered when the frames the loop\n"
     "steers on are more than 1/30 s apart)",
     applySpeedGain},
    {"--speed-damping", 1, "K",
     "follow: wheel units per unit of relative distance\nerror per second (default 100, lowered as the gain)",
     applySpeedDamping},
    {"--turn-gain", 1, "K", "follow: wheel units per degree of bearing (default 3)", applyTurnGain},
    {"--turn-damping", 1, "K", "follow: wheel units per degree per second of bearing\n(default 0.15)",
     applyTurnDamping},
    {"--seek-seconds", 1, "SECONDS",
     "follow: after --hold, turn slowly toward the side the\ntarget was last seen on for at most SECONDS, then\n"
     "stop (default 4)",
     applySeekSeconds},
    {"--vfov", 1, "DEGREES", vfovHelp.c_str(), applyVfov},
    {"--mavlink", 1, "ADDRESS", mavlinkHelp.c_str(), applyMavlink},
    {"--mavlink-system", 1, "ID", mavlinkSystemHelp.c_str(), applyMavlinkSystem},
    {"--mavlink-component", 1, "ID", mavlinkComponentHelp.c_str(), applyMavlinkComponent},
    {"--blocks-serial", 1, "PATH[:BAUD]", blocksSerialHelp.c_str(), applyBlocksSerial},
    {"--mqtt", 1, "HOST[:PORT]", mqttHelp.c_str(), applyMqtt},
    {"--mqtt-topic", 1, "PREFIX", mqttTopicHelp.c_str(), applyMqttTopic},
    {"--mqtt-accept-settings", 0, "",
     "with --mqtt: take a window published on PREFIX/set;\nanyone who can publish there can retune the vehicle",
     applyMqttAcceptSettings},
    {"--mqtt-username", 1, "NAME", mqttUsernameHelp.c_str(), applyMqttText<&LinkSettings::mqttUsername>},
    {"--mqtt-password-file", 1, "PATH", "with --mqtt-username: read the password from PATH",
     applyMqttText<&LinkSettings::mqttPasswordFile>},
    {"--mqtt-cafile", 1, "PATH", "with --mqtt: TLS, trusting the certificates in PATH",
     applyMqttText<&LinkSettings::mqttCaFile>},
    {"--mqtt-capath", 1, "DIR", "with --mqtt: TLS, trusting the certificates in DIR",
     applyMqttText<&LinkSettings::mqttCaPath>},
    {"--mqtt-certfile", 1, "PATH", "with TLS: this client's certificate", applyMqttText<&LinkSettings::mqttCertFile>},
    {"--mqtt-keyfile", 1, "PATH", "with TLS: this client's private key", applyMqttText<&LinkSettings::mqttKeyFile>},
    {"--help", 0, "", "show this text", applyHelp<CommandLine>},
    {"--version", 0, "", "show the version", applyVersion<CommandLine>},
};

// The seventh integer is not a window bound and so has no entry in colourWindowBounds; its name is
// kept here for the synopsis and the error messages.
const char debugModeName[] = "debugMode";

// The seven integers as the usage line and the problems name them.
std::string positionalSynopsis() { return std::string(colourWindowBoundNames()) + " " + debugModeName; }

// Reads the seven integers from argv[i].
ParseOutcome parsePositionals(int argc, char** argv, int i, CommandLine& line, std::string& problem) {
  // With argc 10 and i 4, six arguments are left and the line is refused with "got 6". The count
  // is negative when i lies beyond argc, which the message shows as 0.
  const int available = argc - i;
  if (available < 7) {
    problem = "expected 7 integers (" + positionalSynopsis() + "), got " +
              std::to_string(available < 0 ? 0 : available);
    return parseError;
  }
  // The first six integers are the bounds, in the order of colourWindowBounds; the seventh, at k
  // 6, is debugMode. Changing the number of bounds means changing the fixed 7 and 6 in this
  // function as well.
  for (int k = 0; k < 7; ++k) {
    const char* arg = argv[i + k];
    const std::string name = k < colourWindowBoundCount ? colourWindowBounds[k].name : debugModeName;
    long long value;
    // Tested apart from the range so that the two mistakes get different messages: "abc" is not an
    // integer, while 99999999999 is one but does not fit 32 bits.
    if (!parseDecimal(arg, value)) {
      problem = name + " is not an integer: " + quoted(arg);
      return parseError;
    }
    // Bounds take signed or unsigned 32-bit values (-1 and 4294967295 are
    // the same bound); debugMode is signed.
    if (k < colourWindowBoundCount ? !parseBound(arg, line.tracking.window.*colourWindowBounds[k].field)
                                   : value < -2147483648LL || value > 2147483647LL) {
      problem = name + " is outside the 32-bit range: " + quoted(arg);
      return parseError;
    }
    if (k == 6) {
      // Already checked against the signed 32-bit range above, so the cast keeps the value.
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
    // Kept in order, not dropped, so that argumentWarnings can name the words in its warning.
    line.ignoredArguments.push_back(argv[k]);
  }
  return parseRun;
}

}  // namespace

// The text is built on the first call and kept in a static string, so the returned pointer stays
// valid for later callers and must not be freed.
const char* usageLine() {
  static const std::string usage = [] {
    return "usage: huepilot" + usageOptions(optionTable) + " " + positionalSynopsis();
  }();
  return usage.c_str();
}

void printHelp(std::ostream& out) {
  out << usageLine() << "\n"
      << "\n"
      << "Steers a vehicle toward the largest blob whose HSV colour lies in\n"
      << "[hMin, hMax] x [sMin, sMax] x [vMin, vMax] (hue 0-" << highestHueBound << ", saturation and\n"
      << "value 0-" << highestChannelBound << "; -1 as an upper bound means no limit). debugMode 1 prints\n"
      << "traces and writes segmented-smooth.jpg and blob.jpg every processed frame.\n"
      << "\n";
  // Uses the same table as the usage line above it, so the two cannot list different options.
  printOptionTable(out, optionTable);
  out.flush();
}

namespace {

// A problem quotes the user's arguments; control characters in them are
// shown as \xHH, so the report stays on one line.
std::string oneLine(const std::string& text) {
  std::string result;
  for (const char c : text) {
    // Without the cast, a byte of 0x80 or more would be negative where char is signed and would
    // count as a control character. With it such bytes pass unchanged, so accented letters in
    // UTF-8 stay readable.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      // An escape takes four characters and the terminating zero, so eight bytes suffice; a
      // newline becomes \x0A.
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

// Each check runs only while outcome is still parseRun. The first mistake is thus the one
// reported, and any other outcome from the options is returned without asking for the seven
// integers.
ParseOutcome parseCommandLine(int argc, char** argv, CommandLine& line, std::string& problem) {
  // Starts from the defaults, so nothing remains from an earlier use of line, and the "given"
  // flags and zero values that the checks below rely on are true to this command line.
  line = CommandLine();

  int i = 1;
  // The options come before the seven integers; i is left on the first.
  ParseOutcome outcome = parseOptions(optionTable, missingAValue, NULL, argc, argv, i, line, problem);
  const TrackingSettings& tracking = line.tracking;
  // Either limit may come first or be left at its default, so they can be compared only now. Equal
  // limits pass and keep blobs of exactly that size.
  if (outcome == parseRun && tracking.minArea > tracking.maxArea) {
    problem = "--min-area " + std::to_string(tracking.minArea) + " is above --max-area " +
              std::to_string(tracking.maxArea);
    outcome = parseError;
  }
  // These three say nothing without a rewind. The directory counts as given when it is not empty,
  // while the memory needs its own flag because it has a default.
  if (outcome == parseRun && line.rewindSeconds == 0 &&
      (!line.rewindDir.empty() || line.rewindOnExit || line.rewindMemoryGiven)) {
    problem = "--rewind-dir, --rewind-on-exit and --rewind-memory need --rewind";
    outcome = parseError;
  }
  if (outcome == parseRun) outcome = checkLaterOptions(line, problem);
  // The timeout is what detects the stalled camera, so without one there would be no moment at
  // which to reopen it.
  if (outcome == parseRun && line.reopenCamera && line.cameraTimeout <= 0) {
    problem = "--reopen-camera needs --camera-timeout";
    outcome = parseError;
  }
  // Whether the source is live depends on both --camera and --camera-api, so the test has to wait
  // until every option is read. The message shows the index when there is one, otherwise the name.
  if (outcome == parseRun && (line.play.realtime || line.play.loop) &&
      isLiveSource(line.cameraIndex, line.cameraName, line.capture.api)) {
    problem = "--realtime and --loop play a video file or an image sequence, not a camera (" +
              (line.cameraIndex >= 0 ? std::to_string(line.cameraIndex) : line.cameraName) + ")";
    outcome = parseError;
  }
  line.follow.hold = line.targets.holdFrames;  // the follow controller coasts for the same frames
  if (outcome == parseRun) outcome = checkDriveOptions(line, problem);
  if (outcome == parseRun && !checkTargetSettings(line.targets, problem)) {
    outcome = parseError;
  }
  // --hfov is stored with the follow settings only, so the links get their copy here, after the
  // last option and before checkLinkSettings sees them. Done earlier, the copy could miss a later
  // --hfov.
  line.links.horizontalFov = line.follow.hfovDegrees;
  if (outcome == parseRun && !checkLinkSettings(line.links, problem)) {
    outcome = parseError;
  }
  // The integers are read last, so a wrong option is reported in preference to missing integers:
  // "huepilot --baud 7" complains about the speed, not about the absent window.
  if (outcome == parseRun) {
    outcome = parsePositionals(argc, argv, i, line, problem);
  }
  if (outcome == parseError) {
    // Done once here for every message above, so handlers can quote arguments without escaping
    // them. Only errors are treated, as problem has no meaning for the other outcomes.
    problem = oneLine(problem);
  }
  return outcome;
}

// Prints only what departs from a plain run, so without options of this kind it adds little or
// nothing to the output. Expects a line that parseCommandLine has accepted, as it checks nothing
// again.
void reportOptionSettings(std::ostream& out, const CommandLine& line) {
  const TrackingSettings& tracking = line.tracking;
  if (tracking.window.hueWrap) {
    out << "hue wrap: on" << std::endl;
  }
  // Follows the flag and not the numbers, so both limits are shown once one was given, including
  // the one left at its default.
  if (line.areaGiven) {
    out << "blob area: " << tracking.minArea << " to " << tracking.maxArea << std::endl;
  }
  if (tracking.referenceKind == referenceFixed) {
    reportReferencePoint(out, tracking.referencePoint);
  }
  reportTargetSettings(out, line.targets);
  if (!line.blobsOut.empty()) {
    out << "blobs out: " << line.blobsOut << std::endl;
  }
  if (line.statsInterval > 0) {
    out << "stats every " << line.statsInterval << " s" << std::endl;
  }
  if (line.cameraTimeout > 0) {
    out << "camera timeout " << line.cameraTimeout << " s" << (line.reopenCamera ? ", reopening" : "") << std::endl;
  }
  // Compares with the usual step, so an explicit --every 6 prints nothing.
  if (line.every != framesSkipped + 1) {
    out << "processing one frame in " << line.every << std::endl;
  }
  if (line.driveFollow) {
    const FollowSettings& follow = line.follow;
    out << "drive: follow, box width " << follow.followWidth << " px, field of view " << follow.hfovDegrees
        << " degrees, wheel values " << follow.minCommand << " to " << follow.maxSpeed << std::endl;
  }
  // An empty directory means the working directory and is shown as a dot.
  if (line.rewindSeconds > 0) {
    out << "rewind: the last " << line.rewindSeconds << " s, at most " << line.rewindMegabytes << " MB, saved under "
        << (line.rewindDir.empty() ? "." : line.rewindDir)
        << (line.rewindOnExit ? " on SIGUSR1 and at exit" : " on SIGUSR1") << std::endl;
  }
}

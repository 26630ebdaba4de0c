/*
 * Turns argv into a CommandLine, prints the usage and help, and reports the settings of a run. A
 * single table ties each option to its text, its default and the function that applies it, so
 * parsing, usage and help draw on the same rows. parseCommandLine starts from a fresh record, lets
 * parseOptions apply the options, checks the combinations, and reads the seven integers last. Any
 * outcome but parseRun stops the later checks, so the first problem found is the one reported.
 * reportOptionSettings only reads the finished record.
 */
#include "apps/huepilot/options.h"

#include "apps/huepilot/camera_options.h"
#include "apps/huepilot/follow_options.h"
#include "apps/huepilot/option_readers.h"
#include "apps/huepilot/rewind_options.h"
#include "apps/huepilot/service_options.h"
#include "apps/huepilot/target_options.h"
#include "apps/huepilot/tracking_options.h"
#include "common/option_values.h"
#include "common/serve_address.h"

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

ParseOutcome applySerial(CommandLine& line, char** values, std::string&) {
  // Points into argv (or past the '=' of an argv element), which lives as
  // long as the process.
  line.serialPath = values[0];
  return parseRun;
}

ParseOutcome applyBaud(CommandLine& line, char** values, std::string& problem) {
  const char* value = values[0];
  // A long long holds rates that a long may not, so an oversized number reaches the range test
  // below instead of being cut short.
  long long rate;
  if (!parseDecimal(value, rate)) {
    problem = "--baud: not a number of bits per second: " + quoted(value);
    return parseError;
  }
  // The upper test protects the cast where long has 32 bits: 4294976896 would otherwise turn into
  // 9600 there. A rate that fails the test gets code 0, the same as a speed the line does not
  // have.
  const unsigned int code = (rate > 0 && rate <= LONG_MAX) ? baudCodeForRate(static_cast<long>(rate)) : 0;
  if (code == 0) {
    problem = "--baud: the serial line has no speed of " + std::string(value) + " bits per second";
    return parseError;
  }
  line.baudCode = code;
  return parseRun;
}

// The options that need another: --rewind-keep needs --rewind,
// --serve-required needs --serve.
ParseOutcome checkLaterOptions(const CommandLine& options, std::string& problem) {
  // A rewindSeconds of 0 stands for no --rewind. The number of saves has a default that is not
  // zero, so a separate flag tells whether the user gave it.
  if (options.rewindSeconds == 0 && options.rewindKeepGiven) {
    problem = "--rewind-keep needs --rewind";
    return parseError;
  }
  // Tested after parsing and not while the option is applied, because --serve may come later on
  // the command line.
  if (options.serveRequired && !options.serve) {
    problem = "--serve-required needs --serve";
    return parseError;
  }
  return parseRun;
}

// The drive options that need another, or each other.
ParseOutcome checkDriveOptions(const CommandLine& options, std::string& problem) {
  // The usual step is framesSkipped + 1, which is 6. So --rewind 10 --every 3 is refused, while
  // --rewind 10 --every 6 passes, as does leaving --every out.
  if (options.rewindSeconds > 0 && options.every != framesSkipped + 1) {
    // A save lays each processed frame out for a replay that skips five.
    problem = "--rewind needs the usual one frame in 6: its replay folder is laid out for it, not for --every " +
              std::to_string(options.every);
    return parseError;
  }
  // followGiven is set by the option readers and driveFollow by --drive; comparing them here makes
  // the order of the options irrelevant. --hfov does not set the flag and so passes with either
  // way of driving.
  if (options.followGiven && !options.driveFollow) {
    problem = "--follow-width, --max-speed, --min-command, --slew, the gains and --seek-seconds need "
              "--drive follow";
    return parseError;
  }
  // Each value has passed its own range, but together they must leave room for a wheel value:
  // --min-command 40 with --max-speed 30 is refused, 30 with 30 passes. An option left out takes
  // part with its default.
  if (options.follow.minCommand > options.follow.maxSpeed) {
    problem = "--min-command " + std::to_string(options.follow.minCommand) + " is above --max-speed " +
              std::to_string(options.follow.maxSpeed);
    return parseError;
  }
  return parseRun;
}

// The camera's field of view serves the follow controller and the links
// alike: it needs no --drive follow.
ParseOutcome applyHfov(CommandLine& line, char** values, std::string& problem) {
  // The value is read straight into the follow settings; parseCommandLine copies it to the MAVLink
  // optics later, so one option serves both.
  if (readPositiveNumber("--hfov", "degrees", values[0], line.follow.hfovDegrees, problem) == parseError) {
    return parseError;
  }
  // The shared reader knows no upper limit, so this one is tested here. The field already holds
  // the refused value by then, and the error return is what keeps it from being used.
  if (line.follow.hfovDegrees >= 180) {
    problem = "--hfov: not a field of view below 180 degrees: " + quoted(values[0]);
    return parseError;
  }
  return parseRun;
}

ParseOutcome applyVfov(CommandLine& line, char** values, std::string& problem) {
  // Goes directly to the MAVLink settings, as the follow controller takes no vertical angle here.
  // The link parsers answer true or false, which this function and those below turn into the
  // outcome the option table expects.
  return parseFieldOfView("--vfov", values[0], line.links.mavlink.optics.verticalFovDegrees, problem) ? parseRun : parseError;
}

ParseOutcome applyMavlink(CommandLine& line, char** values, std::string& problem) {
  return parseMavlinkAddress(values[0], line.links.mavlink, problem) ? parseRun : parseError;
}

ParseOutcome applyMavlinkSystem(CommandLine& line, char** values, std::string& problem) {
  // System and component IDs share one parser and one range, 1 to 255; the option name passed in
  // tells them apart in a problem.
  return parseMavlinkId("--mavlink-system", values[0], mavlinkIdRange, line.links.mavlink.systemId, problem) ? parseRun
                                                                                                : parseError;
}

ParseOutcome applyMavlinkComponent(CommandLine& line, char** values, std::string& problem) {
  return parseMavlinkId("--mavlink-component", values[0], mavlinkIdRange, line.links.mavlink.componentId, problem) ? parseRun
                                                                                                      : parseError;
}

ParseOutcome applyBlocksSerial(CommandLine& line, char** values, std::string& problem) {
  // The default speed applies when the text ends without a colon and digits. The same parser reads
  // the serial form of --mavlink, with that link's own default.
  return parseSerialTarget("--blocks-serial", values[0], defaultBlocksSerialRate, line.links.blocks.uart, problem)
             ? parseRun
             : parseError;
}

ParseOutcome applyMqtt(CommandLine& line, char** values, std::string& problem) {
  return parseMqttBroker(values[0], line.links.mqtt, problem) ? parseRun : parseError;
}

// A topic prefix without the wildcards a subscription would read as such.
ParseOutcome applyMqttTopic(CommandLine& line, char** values, std::string& problem) {
  const std::string prefix = values[0];
  // The empty test has to come first, since back() may not be called on an empty string.
  // "robots/one" passes; "robots/" is refused, as joining a topic to it with a slash would leave
  // an empty level.
  if (prefix.empty() || prefix.find_first_of("+#") != std::string::npos || prefix.back() == '/') {
    problem = "--mqtt-topic: not a topic prefix without + or # and without a trailing /: " + quoted(values[0]);
    return parseError;
  }
  line.links.mqtt.topic = prefix;
  return parseRun;
}

ParseOutcome applyMqttAcceptSettings(CommandLine& line, char**, std::string&) {
  line.links.mqtt.acceptSettings = true;
  return parseRun;
}

// The MQTT options whose value is kept as given: the files are opened by
// the MQTT library when it connects.
template <std::string MqttSettings::*field>
ParseOutcome applyMqttText(CommandLine& line, char** values, std::string&) {
  // The field is a template argument, so each instance is a plain function that the option table
  // can point to, and a further text option needs a row but no new function.
  line.links.mqtt.*field = values[0];
  return parseRun;
}

// The defaults the rows show, from the records that hold them.
const FollowSettings followDefaults = defaultFollowSettings();
// These records are built before optionTable because objects in one source file are initialised
// from top to bottom, and the table's rows read their fields for the default texts. Moved below
// the table, they would be read before they exist.
const TrackingSettings trackingDefaults;

// Default LinkSettings, so that the help shows the values an untouched CommandLine starts with
// instead of a second copy of them.
const LinkSettings linkDefaults;

// Names the password's variable, from the constant the MQTT link reads.
const std::string mqttUsernameHelp = "with --mqtt: log in as NAME, with the password from\n--mqtt-password-file or " +
                                     std::string(mqttPasswordVariable);

// The options of several targets: each reads its value into options.targets.
template <bool (*read)(const char*, TargetSettings&, std::string&)>
ParseOutcome applyTargetOption(CommandLine& options, char** values, std::string& problem) {
  // As with the MQTT texts, the reader is a template argument; this wrapper picks options.targets
  // out of the record and translates the result.
  return read(values[0], options.targets, problem) ? parseRun : parseError;
}

ParseOutcome applyBlobsOut(CommandLine& line, char** values, std::string&) {
  // Only the path is kept here; nothing is opened while the command line is being read.
  line.blobsOut = values[0];
  return parseRun;
}

// A row holds the option's name, how many values it takes, the value's name in the help, the help
// text, the function that applies it, and, where there are any, the default and the range for
// {default} and {range}. The apply function may read values[0] only if the row asks for one value.
// Names are repeated in helpGroups, so a row added or renamed here has to be matched there. The
// username's help is a pointer into mqttUsernameHelp, which must therefore live as long as the
// table.
const CommandOption<CommandLine> optionTable[] = {
    {"--camera", 1, "SOURCE",
     "device index (default {default}), device path such as\n/dev/video2, video file, or image sequence such as\n"
     "frames/%04d.png",
     applyCamera, std::to_string(defaultCameraIndex)},
    {"--serial", 1, "PATH", "serial device of the motor controller (default {default})", applySerial,
     defaultSerialPath},
    {"--baud", 1, "N", "line speed in bits per second (default {default})", applyBaud,
     std::to_string(defaultBaudRate)},
    {"--hue-wrap", 0, "",
     "with hMin above hMax the hue window wraps round:\nhue >= hMin or hue <= hMax (red across 0/180)",
     applyHueWrap<CommandLine>},
    {"--min-area", 1, "N", "drop blobs of fewer than N pixels (default {default})", applyMinArea<CommandLine>,
     std::to_string(trackingDefaults.minArea)},
    {"--max-area", 1, "N", "drop blobs of more than N pixels (default {default})", applyMaxArea<CommandLine>,
     std::to_string(trackingDefaults.maxArea)},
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
    {"--target-signature", 1, "N[,M...]",
     "steer only toward these signatures, the first seen\nwinning; a colour code by its octal digits (12)",
     applyTargetOption<readTargetSignatureOption>},
    {"--colour-code", 1, "N[,M...]",
     "blobs of these signatures (1 to 7) are colour-code tags:\n2 to 5 lying close together are one target whose\n"
     "number is their signatures in octal, read along it",
     applyTargetOption<readColourCodeOption>},
    {"--hold", 1, "N",
     "when the target is lost, repeat the last command for\nup to N processed frames before the stop command\n"
     "(with --drive follow: decaying, then the seek)",
     applyTargetOption<readHoldOption>},
    {"--blobs-out", 1, "PATH",
     "write every processed frame's targets to PATH (a file\nor a FIFO), one JSON object a line", applyBlobsOut},
    {"--ref", 1, "X,Y|center", "measure the bearing from X,Y (default {default}), or from\nthe centre of the first frame",
     applyRef<CommandLine>, referencePointText(trackingDefaults.referencePoint)},
    {"--region", 1, "X,Y,W,H",
     "test only the pixels of this part of the frame (W x H\nfrom X,Y); blobs keep the frame's coordinates",
     applyRegion<CommandLine>},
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
    {"--rewind-memory", 1, "MB",
     "with --rewind: keep at most MB megabytes of\ncompressed frames, dropping the oldest (default {default})",
     applyRewindMemory, "an\neighth of the memory, at most " + std::to_string(rewindMemoryCapMegabytes)},
    {"--rewind-keep", 1, "N", "with --rewind: keep the newest N saves in DIR,\nremoving the oldest (default {default})",
     applyRewindKeep, std::to_string(defaultRewindKeep)},
    {"--serve", 1, "[ADDRESS:]PORT", "serve the tuning page while driving, on ADDRESS\n(default {default}) and PORT (0: any free port)",
     applyServe, defaultServeAddress},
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
    {"--every", 1, "N", "process one camera frame in N (default {default}); the first\nframe only sizes the images",
     applyEvery, std::to_string(framesSkipped + 1), rangeText(everyRange)},
    {"--follow-width", 1, "PIXELS",
     "follow: the target's box width at the distance to\nkeep (default {default}); wider backs off, narrower drives on",
     applyFollowWidth, decimalText(followDefaults.followWidth)},
    {"--hfov", 1, "DEGREES", "the camera's horizontal field of view (default {default}),\nfor follow and the links' angles",
     applyHfov, decimalText(followDefaults.hfovDegrees)},
    {"--max-speed", 1, "N", "follow: largest wheel value sent, {range} (default {default})", applyMaxSpeed,
     std::to_string(followDefaults.maxSpeed), rangeText(maxSpeedRange)},
    {"--min-command", 1, "N",
     "follow: smallest non-zero wheel value, the one that\novercomes the motors' stiction (default {default})",
     applyMinCommand, std::to_string(followDefaults.minCommand), rangeText(minCommandRange)},
    {"--slew", 1, "N", "follow: largest change of a wheel value from one\ncommand to the next (default {default})",
     applySlew, std::to_string(followDefaults.slewPerFrame), rangeText(slewRange)},
    {"--speed-gain", 1, "K",
     "follow: wheel units per unit of relative distance\nerror (default {default}, lowered when the frames the loop\n"
     "steers on are more than 1/30 s apart)",
     applySpeedGain, decimalText(followDefaults.speedGain)},
    {"--speed-damping", 1, "K",
     "follow: wheel units per unit of relative distance\nerror per second (default {default}, lowered as the gain)",
     applySpeedDamping, decimalText(followDefaults.speedDamping)},
    {"--turn-gain", 1, "K", "follow: wheel units per degree of bearing (default {default})", applyTurnGain,
     decimalText(followDefaults.turnGain)},
    {"--turn-damping", 1, "K", "follow: wheel units per degree per second of bearing\n(default {default})",
     applyTurnDamping, decimalText(followDefaults.turnDamping)},
    {"--seek-seconds", 1, "SECONDS",
     "follow: after --hold, turn slowly toward the side the\ntarget was last seen on for at most SECONDS, then\n"
     "stop (default {default})",
     applySeekSeconds, decimalText(followDefaults.seekSeconds)},
    {"--vfov", 1, "DEGREES", "the camera's vertical field of view (default {default})", applyVfov,
     decimalText(linkDefaults.mavlink.optics.verticalFovDegrees)},
    {"--mavlink", 1, "ADDRESS",
     "send MAVLink 2 LANDING_TARGET for every processed frame\nwith a target and a HEARTBEAT every second, as a\n"
     "camera, to udp:HOST:PORT or serial:PATH[:BAUD] (speed\ndefault {default})",
     applyMavlink, std::to_string(defaultMavlinkSerialRate)},
    {"--mavlink-system", 1, "ID", "with --mavlink: the system ID (default {default})", applyMavlinkSystem,
     std::to_string(linkDefaults.mavlink.systemId), rangeText(mavlinkIdRange)},
    {"--mavlink-component", 1, "ID", "with --mavlink: the component ID (default {default}, a camera)",
     applyMavlinkComponent, std::to_string(linkDefaults.mavlink.componentId), rangeText(mavlinkIdRange)},
    {"--blocks-serial", 1, "PATH[:BAUD]",
     "answer Pixy2-style colour-block requests (each frame's\nblocks once, colour codes, version, resolution, frame\n"
     "rate, brightness) on the serial device PATH (speed\ndefault {default})",
     applyBlocksSerial, std::to_string(defaultBlocksSerialRate)},
    {"--mqtt", 1, "HOST[:PORT]",
     "publish every processed frame's targets and the run's\nstate to the MQTT broker at HOST (port default {default})",
     applyMqtt, std::to_string(linkDefaults.mqtt.port)},
    {"--mqtt-topic", 1, "PREFIX", "with --mqtt: the topics' prefix (default {default})", applyMqttTopic,
     linkDefaults.mqtt.topic},
    {"--mqtt-accept-settings", 0, "",
     "with --mqtt: take a window published on PREFIX/set;\nanyone who can publish there can retune the vehicle",
     applyMqttAcceptSettings},
    {"--mqtt-username", 1, "NAME", mqttUsernameHelp.c_str(), applyMqttText<&MqttSettings::username>},
    {"--mqtt-password-file", 1, "PATH", "with --mqtt-username: read the password from PATH",
     applyMqttText<&MqttSettings::passwordFile>},
    {"--mqtt-cafile", 1, "PATH", "with --mqtt: TLS, trusting the certificates in PATH",
     applyMqttText<&MqttSettings::caFile>},
    {"--mqtt-capath", 1, "DIR", "with --mqtt: TLS, trusting the certificates in DIR",
     applyMqttText<&MqttSettings::caPath>},
    {"--mqtt-certfile", 1, "PATH", "with TLS: this client's certificate", applyMqttText<&MqttSettings::certFile>},
    {"--mqtt-keyfile", 1, "PATH", "with TLS: this client's private key", applyMqttText<&MqttSettings::keyFile>},
    {"--help", 0, "", "show this text", applyHelp<CommandLine>},
    {"--version", 0, "", "show the version", applyVersion<CommandLine>},
};

// Kept in one place because both the synopsis and the problems about the seventh integer name it.
const char debugModeName[] = "debugMode";

// The seven integers as the usage line and the problems name them.
std::string positionalSynopsis() { return std::string(colourWindowBoundNames()) + " " + debugModeName; }

// Reads the seven integers from argv[i].
ParseOutcome parsePositionals(int argc, char** argv, int i, CommandLine& options, std::string& problem) {
  // What is left of argv from the first integer on: with argc 6 and i 3 there are 3, and the
  // problem says so. With an empty argv the difference is negative, which the message shows as 0.
  const int available = argc - i;
  if (available < 7) {
    problem = "expected 7 integers (" + positionalSynopsis() + "), got " +
              std::to_string(available < 0 ? 0 : available);
    return parseError;
  }
  for (int k = 0; k < 7; ++k) {
    const char* arg = argv[i + k];
    // The places before colourWindowBoundCount take their names from the table of bounds, which
    // also supplies the field each is stored in; the place after them is debugMode.
    const std::string name = k < colourWindowBoundCount ? colourWindowBounds[k].name : debugModeName;
    long long value;
    // The text is first tested as an integer of any size and then for its range, so "abc" and
    // 99999999999 get different problems.
    if (!parseDecimal(arg, value)) {
      problem = name + " is not an integer: " + quoted(arg);
      return parseError;
    }
    // Bounds take signed or unsigned 32-bit values (-1 and 4294967295 are
    // the same bound); debugMode is signed.
    if (k < colourWindowBoundCount ? !parseBound(arg, options.tracking.window.*colourWindowBounds[k].field)
                                   : value < -2147483648LL || value > 2147483647LL) {
      // parseBound writes the bound into the window while it tests it, so the bounds before a bad
      // one are already stored when this error returns.
      problem = name + " is outside the 32-bit range: " + quoted(arg);
      return parseError;
    }
    if (k == 6) {
      // The value has passed the signed 32-bit test above, so the cast does not change it.
      options.debugMode = static_cast<int>(value);
    }
  }
  // Extra arguments after the seventh integer are ignored, but a misplaced
  // option would be silently lost, so it is refused.
  for (int k = i + 7; k < argc; ++k) {
    // After seven integers, "--loop" ends in an error, while a plain word is set aside and the run
    // goes on.
    if (looksLikeOption(argv[k])) {
      problem = std::string(argv[k]) + ": options come before the seven integers";
      return parseError;
    }
    // Set aside in the record instead of being dropped, so the caller can still tell which
    // arguments had no effect.
    options.ignoredArguments.push_back(argv[k]);
  }
  return parseRun;
}

}  // namespace

const char* usageLine() {
  // Built on the first call and kept, because the pointer returned must stay valid after the
  // function ends. The text comes from the option table, so it cannot lag behind the options
  // accepted.
  static const std::string usage = [] {
    return "usage: huepilot" + usageOptions(optionTable) + " " + positionalSynopsis();
  }();
  return usage.c_str();
}

namespace {

// --help's groups, by what a newcomer comes to set.
const std::vector<OptionGroup> helpGroups = {
    {"Camera",
     {"--camera", "--size", "--fps", "--fourcc", "--camera-api", "--camera-control", "--camera-timeout",
      "--reopen-camera", "--realtime", "--loop"}},
    {"Colour and targets",
     {"--hue-wrap", "--min-area", "--max-area", "--signature", "--min-fullness", "--aspect", "--target",
      "--target-signature", "--hold", "--colour-code", "--ref", "--region"}},
    {"Steering and follow",
     {"--serial", "--baud", "--every", "--drive", "--follow-width", "--hfov", "--max-speed", "--min-command",
      "--slew", "--speed-gain", "--speed-damping", "--turn-gain", "--turn-damping", "--seek-seconds"}},
    {"Outputs and links",
     {"--blobs-out", "--rewind", "--rewind-dir", "--rewind-on-exit", "--rewind-memory", "--rewind-keep", "--vfov",
      "--mavlink", "--mavlink-system", "--mavlink-component", "--blocks-serial", "--mqtt", "--mqtt-topic",
      "--mqtt-accept-settings", "--mqtt-username", "--mqtt-password-file", "--mqtt-cafile", "--mqtt-capath",
      "--mqtt-certfile", "--mqtt-keyfile"}},
    {"Page and settings", {"--serve", "--serve-required", "--settings-file"}},
    {"Service", {"--stats", "--reopen-serial", "--stop-on-exit", "--help", "--version"}},
};

}  // namespace

void printHelp(std::ostream& out) {
  // The limits for hue and channels are printed from the constants, so the text follows if they
  // change.
  out << usageLine() << "\n"
      << "\n"
      << "Steers a vehicle toward the largest blob whose HSV colour lies in\n"
      << "[hMin, hMax] x [sMin, sMax] x [vMin, vMax] (hue 0-" << highestHueBound << ", saturation and\n"
      << "value 0-" << highestChannelBound << "; -1 as an upper bound means no limit). debugMode 1 prints\n"
      << "traces and writes segmented-smooth.jpg and blob.jpg every processed frame.\n"
      << "\n";
  // The table supplies the texts and helpGroups the headings and the order, which is why the
  // table's own order need not suit a reader.
  printOptionGroups(out, optionTable, helpGroups);
  // The lines above end in a plain newline, which does not flush, so the text is pushed out once
  // here.
  out.flush();
}

namespace {

// A problem quotes the user's arguments; control characters in them are
// shown as \xHH, so the report stays on one line.
std::string oneLine(const std::string& text) {
  std::string result;
  for (const char c : text) {
    // The cast matters where char is signed: the bytes of a UTF-8 letter would be negative there,
    // hence below 0x20, and would be escaped too. With it they pass unchanged, while a newline
    // becomes \x0A.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      // The escape is four characters and the ending zero, so eight bytes are enough.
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

// The caller must look at the outcome before using options: after an error the record is partly
// filled. Each check below runs only while the outcome is still parseRun, so an outcome that ends
// the parsing early, or an error, passes through to the end without being overwritten.
ParseOutcome parseCommandLine(int argc, char** argv, CommandLine& options, std::string& problem) {
  // Clears whatever the caller's record held, so that the defaults apply and the tests for options
  // not given can be relied on.
  options = CommandLine();

  // Skips the program's name in argv[0].
  int i = 1;
  // The options come before the seven integers; i is left on the first.
  ParseOutcome outcome = parseOptions(optionTable, missingAValue, NULL, argc, argv, i, options, problem);
  // A reference and not a copy, so it shows the values the options have just set.
  const TrackingSettings& tracking = options.tracking;
  // The two limits may come in either order, so they are compared once both are final. Equal
  // limits pass and keep blobs of exactly that size.
  if (outcome == parseRun && tracking.minArea > tracking.maxArea) {
    problem = "--min-area " + std::to_string(tracking.minArea) + " is above --max-area " +
              std::to_string(tracking.maxArea);
    outcome = parseError;
  }
  // None of these options does anything without a rewind. The memory limit is known by a flag,
  // while the directory shows it was given by not being empty.
  if (outcome == parseRun && options.rewindSeconds == 0 &&
      (!options.rewindDir.empty() || options.rewindOnExit || options.rewindMemoryGiven)) {
    problem = "--rewind-dir, --rewind-on-exit and --rewind-memory need --rewind";
    outcome = parseError;
  }
  if (outcome == parseRun) outcome = checkLaterOptions(options, problem);
  // A stalled camera is noticed by its timeout, so reopening has nothing to start it when the
  // timeout is 0.
  if (outcome == parseRun && options.reopenCamera && options.cameraTimeout <= 0) {
    problem = "--reopen-camera needs --camera-timeout";
    outcome = parseError;
  }
  // Whether a source is live depends on its index, its name and the API chosen, which three
  // separate options can set; the question can be answered only now.
  if (outcome == parseRun && (options.play.realtime || options.play.loop) &&
      isLiveSource(options.cameraIndex, options.cameraName, options.capture.api)) {
    // An index of 0 or more means that the camera was given by number; otherwise the problem shows
    // its name.
    problem = "--realtime and --loop play a video file or an image sequence, not a camera (" +
              (options.cameraIndex >= 0 ? std::to_string(options.cameraIndex) : options.cameraName) + ")";
    outcome = parseError;
  }
  // Copied after parsing, so --hold reaches the controller wherever it stands on the command line.
  options.follow.hold = options.targets.holdFrames;  // the follow controller coasts for the same frames
  if (outcome == parseRun) outcome = checkDriveOptions(options, problem);
  if (outcome == parseRun && !checkTargetSettings(options.targets, problem)) {
    outcome = parseError;
  }
  // Done here for the same reason: by now --hfov has either been read or kept its default, and the
  // link reports angles from the same field of view the controller uses.
  options.links.mavlink.optics.horizontalFovDegrees = options.follow.hfovDegrees;
  if (outcome == parseRun && !checkLinkSettings(options.links, problem)) {
    outcome = parseError;
  }
  if (outcome == parseRun) {
    // i was left on the first integer by parseOptions. Reading the integers last means that a
    // wrong combination of options is reported even when integers are missing too.
    outcome = parsePositionals(argc, argv, i, options, problem);
  }
  if (outcome == parseError) {
    // One place escapes the problems of every step above, so the code that words them can quote
    // arguments as they are.
    problem = oneLine(problem);
  }
  return outcome;
}

// Prints the settings worth knowing at start-up, mostly those that were given or differ from the
// usual, so a run with plain defaults stays quiet. It relies on a record that parseCommandLine
// accepted and does no checks of its own.
void reportOptionSettings(std::ostream& out, const CommandLine& options) {
  const TrackingSettings& tracking = options.tracking;
  if (tracking.window.hueWrap) {
    out << "hue wrap: on" << std::endl;
  }
  // The flag decides and not the values, so limits the user set to the defaults are shown as well.
  if (options.areaGiven) {
    out << "blob area: " << tracking.minArea << " to " << tracking.maxArea << std::endl;
  }
  // Only a fixed point is known at this time; the centre of the frame depends on the first image.
  if (tracking.referenceKind == referenceFixed) {
    reportReferencePoint(out, tracking.referencePoint);
  }
  // An empty region stands for the whole frame and needs no line.
  if (!tracking.region.empty()) {
    out << "region: " << regionText(tracking.region) << std::endl;
  }
  reportTargetSettings(out, options.targets);
  if (!options.blobsOut.empty()) {
    out << "blobs out: " << options.blobsOut << std::endl;
  }
  if (options.statsInterval > 0) {
    out << "stats every " << options.statsInterval << " s" << std::endl;
  }
  if (options.cameraTimeout > 0) {
    // Reopening is mentioned on this line because it cannot be on without a timeout.
    out << "camera timeout " << options.cameraTimeout << " s" << (options.reopenCamera ? ", reopening" : "") << std::endl;
  }
  // The usual one frame in 6 goes without saying, even when --every 6 was given.
  if (options.every != framesSkipped + 1) {
    out << "processing one frame in " << options.every << std::endl;
  }
  if (options.driveFollow) {
    // Shown for follow only, since the turning drive does not use the box width or these wheel
    // limits.
    const FollowSettings& follow = options.follow;
    out << "drive: follow, box width " << follow.followWidth << " px, field of view " << follow.hfovDegrees
        << " degrees, wheel values " << follow.minCommand << " to " << follow.maxSpeed << std::endl;
  }
  if (options.rewindSeconds > 0) {
    // The directory's empty default is printed as ".", the working directory. The ending tells
    // which events save: the signal alone, or the end of the run as well.
    out << "rewind: the last " << options.rewindSeconds << " s, at most " << options.rewindMegabytes << " MB, saved under "
        << (options.rewindDir.empty() ? "." : options.rewindDir)
        << (options.rewindOnExit ? " on SIGUSR1 and at exit" : " on SIGUSR1") << std::endl;
  }
}

/*
 * Applies the drive options to the CommandLine one at a time and then turns the finished record
 * into the settings a frame is processed with. Each apply function hands its option name, allowed
 * values and target field to a shared reader, which fills problem and returns parseError on a bad
 * value. The readers of the follow controller's numbers also set followGiven, so that a later
 * check can refuse them without --drive follow. frameUnitSettings copies the values, so it has to
 * run after parsing is complete.
 */
#include "apps/huepilot/follow_options.h"

#include <cstring>

#include "apps/huepilot/option_readers.h"
#include "common/option_values.h"

namespace {

// A wheel value option of the follow controller, within range.
ParseOutcome readWheelValue(CommandLine& options, const char* option, const char* value, const OptionRange& range,
                            int& field, std::string& problem) {
  // The number goes into a local first, since a value out of range may be left in it after an
  // error and must not reach the settings.
  long long number;
  if (readWholeNumber(option, value, range, number, problem) == parseError) return parseError;
  field = static_cast<int>(number);
  options.followGiven = true;
  return parseRun;
}

// A positive number of the follow controller.
ParseOutcome readFollowNumber(CommandLine& options, const char* option, const char* unit, const char* value,
                              double& field, std::string& problem) {
  // Marks the option as given whatever its value; a bad value still ends in parseError from the
  // reader.
  options.followGiven = true;
  return readPositiveNumber(option, unit, value, field, problem);
}

}  // namespace

ParseOutcome applyDrive(CommandLine& options, char** values, std::string& problem) {
  const char* value = values[0];
  // The match is exact, capitals included. A repeated --drive overwrites the flag, so the last one
  // applied counts.
  if (std::strcmp(value, "turn") == 0) {
    options.driveFollow = false;
  } else if (std::strcmp(value, "follow") == 0) {
    options.driveFollow = true;
  } else {
    problem = "--drive: not turn or follow: " + quoted(value);
    return parseError;
  }
  return parseRun;
}

ParseOutcome applyEvery(CommandLine& options, char** values, std::string& problem) {
  long long every;
  if (readWholeNumber("--every", values[0], everyRange, every, problem) == parseError) return parseError;
  options.every = static_cast<int>(every);
  return parseRun;
}

ParseOutcome applyMaxSpeed(CommandLine& options, char** values, std::string& problem) {
  return readWheelValue(options, "--max-speed", values[0], maxSpeedRange, options.follow.maxSpeed, problem);
}

ParseOutcome applyMinCommand(CommandLine& options, char** values, std::string& problem) {
  return readWheelValue(options, "--min-command", values[0], minCommandRange, options.follow.minCommand, problem);
}

ParseOutcome applySlew(CommandLine& options, char** values, std::string& problem) {
  return readWheelValue(options, "--slew", values[0], slewRange, options.follow.slewPerFrame, problem);
}

ParseOutcome applyFollowWidth(CommandLine& options, char** values, std::string& problem) {
  return readFollowNumber(options, "--follow-width", "pixels", values[0], options.follow.followWidth, problem);
}

ParseOutcome applySeekSeconds(CommandLine& options, char** values, std::string& problem) {
  return readFollowNumber(options, "--seek-seconds", "seconds", values[0], options.follow.seekSeconds, problem);
}

ParseOutcome applySpeedGain(CommandLine& options, char** values, std::string& problem) {
  // A gain the user chose is taken as it stands: clearing this flag ends the lowering for widely
  // spaced frames that --help describes. The flag covers gain and damping together, so giving
  // either one clears it for both.
  options.follow.speedGainsFollowPace = false;
  return readFollowNumber(options, "--speed-gain", "wheel units", values[0], options.follow.speedGain, problem);
}

ParseOutcome applySpeedDamping(CommandLine& options, char** values, std::string& problem) {
  options.follow.speedGainsFollowPace = false;
  return readFollowNumber(options, "--speed-damping", "wheel units", values[0], options.follow.speedDamping, problem);
}

ParseOutcome applyTurnGain(CommandLine& options, char** values, std::string& problem) {
  return readFollowNumber(options, "--turn-gain", "wheel units", values[0], options.follow.turnGain, problem);
}

ParseOutcome applyTurnDamping(CommandLine& options, char** values, std::string& problem) {
  return readFollowNumber(options, "--turn-damping", "wheel units", values[0], options.follow.turnDamping, problem);
}

FrameUnitSettings frameUnitSettings(const CommandLine& options) {
  FrameUnitSettings unit;
  // Only the value 1 turns debugging on; 0, 2 or -1 all leave it off.
  unit.debug = options.debugMode == 1;
  unit.every = options.every;
  unit.drive.follow = options.driveFollow;
  unit.drive.followSettings = options.follow;
  // The drive's trace follows the frame's debug flag, so debug has to be set before this line.
  unit.drive.trace = unit.debug;
  return unit;
}

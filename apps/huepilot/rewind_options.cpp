#include "apps/huepilot/rewind_options.h"

#include "apps/huepilot/option_readers.h"
#include "apps/huepilot/target_options.h"
#include "common/option_values.h"
#include "track/tracking.h"

ParseOutcome applyRewind(CommandLine& options, char** values, std::string& problem) {
  return readPositiveNumber("--rewind", "seconds", values[0], options.rewindSeconds, problem);
}

ParseOutcome applyRewindDir(CommandLine& options, char** values, std::string&) {
  options.rewindDir = values[0];
  return parseRun;
}

ParseOutcome applyRewindOnExit(CommandLine& options, char**, std::string&) {
  options.rewindOnExit = true;
  return parseRun;
}

// --rewind-memory MB: 1 to 4000 megabytes (10^6 bytes), within a 32-bit
// board's address space.
ParseOutcome applyRewindMemory(CommandLine& options, char** values, std::string& problem) {
  long long megabytes;
  if (readCount("--rewind-memory", "megabytes", values[0], rewindMemoryRange, megabytes, problem) == parseError) {
    return parseError;
  }
  options.rewindMegabytes = static_cast<unsigned int>(megabytes);
  options.rewindMemoryGiven = true;
  return parseRun;
}

// --rewind-keep N: the saves kept in the rewind directory, 1 to 1000.
ParseOutcome applyRewindKeep(CommandLine& options, char** values, std::string& problem) {
  long long saves;
  if (readCount("--rewind-keep", "saves", values[0], rewindKeepRange, saves, problem) == parseError) {
    return parseError;
  }
  options.rewindKeep = static_cast<int>(saves);
  options.rewindKeepGiven = true;
  return parseRun;
}

namespace {

// The --ref option that gives the replay the run's reference point; "" for
// the default one.
std::string referenceOption(const CommandLine& options) {
  TrackingSettings reference;
  reference.referenceKind = options.tracking.referenceKind;
  reference.referencePoint = options.tracking.referencePoint;
  return trackingArguments(reference, optionsOnly);
}

// The options a replay runs with beside the window and area bounds: the
// signatures, the target's filters, choice and hold, and the reference
// point; empty without them.
std::string replayOptions(const CommandLine& options) {
  std::string text = targetSettingsArguments(options.targets) + referenceOption(options);
  if (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace

RewindSettings rewindSettings(const CommandLine& options) {
  RewindSettings settings;
  settings.seconds = options.rewindSeconds;
  settings.directory = options.rewindDir;
  settings.saveOnExit = options.rewindOnExit;
  settings.megabytes = options.rewindMegabytes;
  settings.keptSaves = options.rewindKeep;
  settings.replayOptions = replayOptions(options);
  return settings;
}

/*
 * Fills the service part of CommandLine, one applier per option. Each answers parseRun to go on,
 * or parseError with a line in problem. The statistics interval and the serve address are checked
 * as they are read; the settings file's path is taken as it comes, and the flags read no value.
 */
#include "apps/huepilot/service_options.h"

#include "apps/huepilot/option_readers.h"
#include "common/option_values.h"
#include "common/serve_address.h"

ParseOutcome applyStats(CommandLine& options, char** values, std::string& problem) {
  return readPositiveNumber("--stats", "seconds", values[0], options.statsInterval, problem);
}

ParseOutcome applyReopenSerial(CommandLine& options, char**, std::string&) {
  options.reopenSerial = true;
  return parseRun;
}

ParseOutcome applyStopOnExit(CommandLine& options, char**, std::string&) {
  options.stopOnExit = true;
  return parseRun;
}

// --serve [ADDRESS:]PORT: the tuning page, served while huepilot drives.
ParseOutcome applyServe(CommandLine& options, char** values, std::string& problem) {
  if (!parseServeAddress(values[0], options.serveAddress, options.servePort, problem)) return parseError;
  // Set after the address is read, so a refused one does not switch serving on.
  options.serve = true;
  return parseRun;
}

ParseOutcome applyServeRequired(CommandLine& options, char**, std::string&) {
  options.serveRequired = true;
  return parseRun;
}

ParseOutcome applySettingsFile(CommandLine& options, char** values, std::string&) {
  options.settingsFile = values[0];
  return parseRun;
}

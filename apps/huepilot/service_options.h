// huepilot's options of the run around the drive: the statistics, the
// serial line's reopening and last stop command, the tuning page and the
// kept window's file.
#ifndef HUEPILOT_SERVICE_OPTIONS_H
#define HUEPILOT_SERVICE_OPTIONS_H

#include <string>

#include "apps/huepilot/options.h"
#include "common/option_engine.h"

ParseOutcome applyStats(CommandLine& options, char** values, std::string& problem);
ParseOutcome applyReopenSerial(CommandLine& options, char**, std::string&);
ParseOutcome applyStopOnExit(CommandLine& options, char**, std::string&);

// --serve [ADDRESS:]PORT: the tuning page, served while huepilot drives.
ParseOutcome applyServe(CommandLine& options, char** values, std::string& problem);
ParseOutcome applyServeRequired(CommandLine& options, char**, std::string&);
ParseOutcome applySettingsFile(CommandLine& options, char** values, std::string&);

#endif

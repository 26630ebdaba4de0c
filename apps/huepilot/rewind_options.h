// huepilot's options of the rewind, read into its settings record.
#ifndef HUEPILOT_REWIND_OPTIONS_H
#define HUEPILOT_REWIND_OPTIONS_H

#include <string>

#include "apps/huepilot/options.h"
#include "common/option_engine.h"
#include "rewind/rewind_settings.h"

// --rewind-memory's megabytes (10^6 bytes), within a 32-bit board's address
// space, and --rewind-keep's saves.
const OptionRange rewindMemoryRange = {1, 4000};
const OptionRange rewindKeepRange = {1, 1000};

ParseOutcome applyRewind(CommandLine& options, char** values, std::string& problem);
ParseOutcome applyRewindDir(CommandLine& options, char** values, std::string&);
ParseOutcome applyRewindOnExit(CommandLine& options, char**, std::string&);

// --rewind-memory MB: 1 to 4000 megabytes (10^6 bytes), within a 32-bit
// board's address space.
ParseOutcome applyRewindMemory(CommandLine& options, char** values, std::string& problem);

// --rewind-keep N: the saves kept in the rewind directory, 1 to 1000.
ParseOutcome applyRewindKeep(CommandLine& options, char** values, std::string& problem);

// The rewind's settings from options, with the options its saves' replays
// run with.
RewindSettings rewindSettings(const CommandLine& options);

#endif

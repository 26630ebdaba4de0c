// The value readers several of huepilot's option groups share.
#ifndef HUEPILOT_OPTION_READERS_H
#define HUEPILOT_OPTION_READERS_H

#include <string>

#include "common/option_engine.h"

// A number above 0 of unit for option into number; a usage error
// otherwise.
ParseOutcome readPositiveNumber(const char* option, const char* unit, const char* value, double& number,
                                std::string& problem);

// A whole number within range for option; a usage error otherwise.
ParseOutcome readWholeNumber(const char* option, const char* value, const OptionRange& range, long long& number,
                             std::string& problem);

// A whole number of unit within range for option; a usage error that names
// the unit and the range otherwise.
ParseOutcome readCount(const char* option, const char* unit, const char* value, const OptionRange& range,
                       long long& number, std::string& problem);

#endif

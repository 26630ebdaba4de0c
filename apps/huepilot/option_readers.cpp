/*
 * Turns an option's text into a number, or into parseError with a problem that names the option,
 * what was expected and the text given. The apply functions of several option groups call these
 * readers and pass on their outcome.
 */
#include "apps/huepilot/option_readers.h"

#include "common/option_values.h"

// A number above 0 of unit for option into number; a usage error
// otherwise.
ParseOutcome readPositiveNumber(const char* option, const char* unit, const char* value, double& number,
                                std::string& problem) {
  double read;
  if (!parseReal(value, read) || read <= 0) {
    problem = std::string(option) + ": not a positive number of " + unit + ": " + quoted(value);
    return parseError;
  }
  // Stored after the check, so a refused value leaves number as it was.
  number = read;
  return parseRun;
}

// A whole number within range for option; a usage error otherwise.
ParseOutcome readWholeNumber(const char* option, const char* value, const OptionRange& range, long long& number,
                             std::string& problem) {
  // Both bounds belong to the range: with 1 to 1000, 1 and 1000 pass and 0 fails. number is handed
  // straight to the parser, so it means nothing after an error.
  if (!parseDecimal(value, number) || number < range.low || number > range.high) {
    problem = std::string(option) + ": not a whole number from " + std::to_string(range.low) + " to " +
              std::to_string(range.high) + ": " + quoted(value);
    return parseError;
  }
  return parseRun;
}

// Differs from readWholeNumber in its wording only: the problem names the unit, and rangeText
// words the range.
ParseOutcome readCount(const char* option, const char* unit, const char* value, const OptionRange& range,
                       long long& number, std::string& problem) {
  if (!parseDecimal(value, number) || number < range.low || number > range.high) {
    problem = std::string(option) + ": not a number of " + unit + " from " + rangeText(range) + ": " + quoted(value);
    return parseError;
  }
  return parseRun;
}

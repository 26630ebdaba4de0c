/*
 * Collects warnings about colour window bounds that select nothing or lie out of range, and about
 * surplus arguments. argumentWarnings puts each bound through rangeWarning, then compares the two
 * hue bounds, then lists the ignored words. It prints and refuses nothing: the caller gets the
 * lines in that order, or an empty vector.
 */
#include "app/argument_warnings.h"

#include <cstdint>

namespace {

// -1 as the command line gives it: no upper limit.
const unsigned int noLimit = 4294967295u;

// A bound as it was written: the command line's -5 is stored as 4294967291.
long long asWritten(unsigned int bound) { return static_cast<std::int32_t>(bound); }

// An empty string means the bound is fine. 4294967295 passes only for a bound with "Max" in its
// name; given for a lower bound it is reported as -1.
std::string rangeWarning(const ColourWindowBound& bound, unsigned int value) {
  const bool upper = std::string(bound.name).find("Max") != std::string::npos;
  if (value <= bound.highest || (upper && value == noLimit)) return "";
  return std::string(bound.name) + " " + std::to_string(asWritten(value)) + " lies outside 0 to " +
         std::to_string(bound.highest) + (upper ? " (-1 means no limit)" : ": the window selects nothing");
}

std::string quotedList(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "'" : " '") + word + "'";
  return text;
}

}  // namespace

std::vector<std::string> argumentWarnings(const ColourWindow& window, const std::vector<std::string>& ignored) {
  std::vector<std::string> warnings;
  for (const ColourWindowBound& bound : colourWindowBounds) {
    const std::string line = rangeWarning(bound, window.*bound.field);
    if (!line.empty()) warnings.push_back(line);
  }
  // An hMin above the hue range already has its warning from the loop above. An hMax of -1 is
  // 4294967295 here, so no hMin exceeds it.
  if (window.hMin > window.hMax && !window.hueWrap && window.hMin <= highestHueBound) {
    warnings.push_back("hMin " + std::to_string(window.hMin) + " lies above hMax " + std::to_string(window.hMax) +
                       ": without --hue-wrap the window selects no hue (with it, hue >= " +
                       std::to_string(window.hMin) + " or <= " + std::to_string(window.hMax) + ")");
  }
  if (!ignored.empty()) {
    const std::size_t count = ignored.size();
    warnings.push_back(std::to_string(count) + (count == 1 ? " argument" : " arguments") +
                       " after the seven values " + (count == 1 ? "is" : "are") + " ignored: " + quotedList(ignored));
  }
  return warnings;
}

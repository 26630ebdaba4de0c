#include "apps/huepilot/argument_warnings.h"

#include <cstdint>

#include "apps/huepilot/options.h"
#include "common/advice.h"

namespace {

// -1 as the command line gives it: no upper limit.
const unsigned int noLimit = 4294967295u;

// A bound as it was written: the command line's -5 is stored as 4294967291.
long long asWritten(unsigned int bound) { return static_cast<std::int32_t>(bound); }

bool isUpperBound(const ColourWindowBound& bound) { return std::string(bound.name).find("Max") != std::string::npos; }

std::string rangeWarning(const ColourWindowBound& bound, unsigned int value) {
  const bool upper = isUpperBound(bound);
  return std::string(bound.name) + " " + std::to_string(asWritten(value)) + " lies outside 0 to " +
         std::to_string(bound.highest) + (upper ? " (-1 means no limit)" : ": the window selects nothing");
}

// A warning for each bound outside its range, by the one check of a
// window's bounds; -1 is no limit for an upper bound, and no warning.
std::vector<std::string> rangeWarnings(const ColourWindow& window) {
  ColourWindow rest = window;
  for (const ColourWindowBound& bound : colourWindowBounds) {
    if (isUpperBound(bound) && rest.*bound.field == noLimit) rest.*bound.field = bound.highest;
  }
  std::vector<std::string> warnings;
  while (const ColourWindowBound* outside = boundOutsideRange(rest)) {
    warnings.push_back(rangeWarning(*outside, window.*outside->field));
    rest.*outside->field = 0;  // warned of: the check goes on with the next one
  }
  return warnings;
}

std::string quotedList(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "'" : " '") + word + "'";
  return text;
}

}  // namespace

namespace {

// Whether huepilot takes the arguments as a run.
bool huepilotRuns(int argc, char** argv) {
  CommandLine settings;
  std::string problem;
  return parseCommandLine(argc, argv, settings, problem) == parseRun;
}

bool parses(const std::vector<std::string>& words) { return wordsParse("huepilot", words, huepilotRuns); }

std::string joined(const std::vector<std::string>& words) { return commandText("huepilot", words); }

// The words with each list of integers split apart; debugMode 0 added when
// the last argument is one such list of six values.
std::vector<std::string> valuesApart(const std::vector<std::string>& words, bool& split) {
  std::vector<std::string> mended;
  split = false;
  for (const std::string& word : words) {
    const std::vector<std::string> numbers = integersIn(word);
    split = split || !numbers.empty();
    if (numbers.empty()) mended.push_back(word);
    mended.insert(mended.end(), numbers.begin(), numbers.end());
  }
  if (split && !words.empty() && integersIn(words.back()).size() == colourWindowBoundCount) mended.push_back("0");
  return mended;
}

// The words with whatever follows seven integers moved before them; empty
// when no seven integers are followed by an option.
std::vector<std::string> optionsFirst(const std::vector<std::string>& words) {
  for (std::size_t p = 0; p + 7 < words.size(); ++p) {
    std::size_t n = 0;
    while (n < 7 && isInteger(words[p + n])) ++n;
    if (n < 7 || words[p + 7].compare(0, 2, "--") != 0) continue;
    std::vector<std::string> mended(words.begin(), words.begin() + static_cast<long>(p));
    mended.insert(mended.end(), words.begin() + static_cast<long>(p + 7), words.end());
    mended.insert(mended.end(), words.begin() + static_cast<long>(p), words.begin() + static_cast<long>(p + 7));
    return mended;
  }
  return {};
}

}  // namespace

std::string slipAdvice(int argc, char** argv) {
  const std::vector<std::string> words(argv + 1, argv + argc);
  bool split = false;
  const std::vector<std::string> apart = valuesApart(words, split);
  if (split && parses(apart)) return "the seven values go apart, one argument each: " + joined(apart);
  const std::vector<std::string> moved = optionsFirst(words);
  if (!moved.empty() && parses(moved)) return "options go before the seven values: " + joined(moved);
  return "";
}

std::string closedNetworkAdvice(const CommandLine& options, const char* network) {
  if (network == nullptr || std::string(network) != "closed") return "";
  std::string needing;
  const auto add = [&needing](const char* name) { needing += (needing.empty() ? "" : ", ") + std::string(name); };
  if (options.serve) add("--serve");
  if (!options.links.mqtt.host.empty()) add("--mqtt");
  if (options.links.mavlink.on && options.links.mavlink.serial.path.empty()) add("--mavlink udp:");
  if (needing.empty()) return "";
  return needing + " need the network, which the service closes: open it with sudo install -D -m 644 "
         "/usr/share/doc/huepilot/examples/huepilot-network.conf "
         "/etc/systemd/system/huepilot.service.d/network.conf, then sudo systemctl daemon-reload and sudo "
         "systemctl restart huepilot";
}

std::vector<std::string> argumentWarnings(const ColourWindow& window, const std::vector<std::string>& ignored) {
  std::vector<std::string> warnings = rangeWarnings(window);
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

// Fuzz harness for the command line: the input, split at zero bytes, is the
// argument list. The parser must come back with a defined outcome, a
// one-line problem for an error, and settings within their ranges.
#include <cstdint>
#include <string>
#include <vector>

#include <termios.h>

#include "fuzz_check.h"
#include "apps/huepilot/options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args = {"huepilot"};
  std::string current;
  for (size_t i = 0; i < size && args.size() < 64; ++i) {
    if (data[i] == 0) {
      args.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  if (!current.empty()) args.push_back(current);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(&arg[0]);
  argv.push_back(nullptr);

  CommandLine line;
  std::string problem;
  const ParseOutcome outcome = parseCommandLine(static_cast<int>(args.size()), argv.data(), line, problem);
  switch (outcome) {
    case parseError:
      FUZZ_CHECK(!problem.empty());
      FUZZ_CHECK(problem.find('\n') == std::string::npos);
      break;
    case parseRun: {
      FUZZ_CHECK(args.size() >= 8);
      FUZZ_CHECK(line.cameraIndex >= 0 || !line.cameraName.empty());
      FUZZ_CHECK(line.baudCode != 0);
      if (line.serialPath != nullptr) {
        // The path points into the arguments, never at a copy.
        bool inside = false;
        for (char* arg : argv)
          if (arg && line.serialPath >= arg && line.serialPath <= arg + std::string(arg).size()) inside = true;
        FUZZ_CHECK(inside);
        FUZZ_CHECK(*line.serialPath != '\0');
      }
      break;
    }
    case parseHelp:
    case parseVersion:
      break;
    default:
      FUZZ_CHECK(false);
  }
  return 0;
}

// huepilot's command line parsed from options and the seven integers of an
// orange window, for the option tests (which link huepilot's app library).
#ifndef HUEPILOT_PARSED_COMMAND_LINE_H
#define HUEPILOT_PARSED_COMMAND_LINE_H

#include <string>
#include <vector>

#include "apps/huepilot/options.h"
#include "support/program_arguments.h"

struct Parsed {
  ParseOutcome outcome;
  std::string problem;
  CommandLine line;
};

inline Parsed parse(std::vector<std::string> options) {
  for (const char* integer : {"8", "24", "150", "255", "120", "255", "0"}) options.push_back(integer);
  ProgramArguments argv("huepilot", options);
  Parsed p;
  p.outcome = parseCommandLine(argv.argc(), argv.argv(), p.line, p.problem);
  return p;
}

#endif

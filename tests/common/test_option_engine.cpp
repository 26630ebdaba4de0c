// The option engine on a small table of its own: options with none, one and
// two values in both forms, the problems in both wordings, "--", the
// arguments that are no options, and the usage line's options.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/option_engine.h"
#include "support/program_arguments.h"

namespace {

struct Toy {
  bool flag = false;
  std::string one;
  std::vector<std::string> pair;
  std::vector<std::string> arguments;
};

ParseOutcome applyFlag(Toy& toy, char**, std::string&) {
  toy.flag = true;
  return parseRun;
}

ParseOutcome applyOne(Toy& toy, char** values, std::string&) {
  toy.one = values[0];
  return parseRun;
}

ParseOutcome applyPair(Toy& toy, char** values, std::string&) {
  toy.pair = {values[0], values[1]};
  return parseRun;
}

ParseOutcome takeArgument(Toy& toy, char* arg, std::string&) {
  toy.arguments.push_back(arg);
  return parseRun;
}

const CommandOption<Toy> toyOptions[] = {
    {"--flag", 0, "", "a switch", applyFlag},
    {"--one", 1, "X", "one value", applyOne},
    {"--pair", 2, "A B", "two values", applyPair},
    {"--help", 0, "", "show this text", applyHelp<Toy>},
    {"--version", 0, "", "show the version", applyVersion<Toy>},
};

struct Parsed {
  ParseOutcome outcome;
  std::string problem;
  int next;  // where the reading stopped
  Toy toy;
};

Parsed parse(std::vector<std::string> args, MissingValueWording wording, bool withTaker) {
  ProgramArguments argv("toy", std::move(args));
  Parsed parsed;
  parsed.next = 1;
  parsed.outcome = parseOptions(toyOptions, wording, withTaker ? takeArgument : NULL, argv.argc(), argv.argv(),
                                parsed.next, parsed.toy, parsed.problem);
  return parsed;
}

TEST(OptionEngine, ProblemsInBothWordings) {
  struct Case {
    std::vector<std::string> args;
    const char* aValue;      // with missingAValue
    const char* valueNames;  // with missingValueNames
  };
  const Case cases[] = {
      {{"--one"}, "--one needs a value", "--one needs X"},
      {{"--one", "--flag"}, "--one needs a value, not the option --flag", "--one needs X, not the option --flag"},
      {{"--one="}, "--one needs a value", "--one needs X"},
      {{"--pair", "a"}, "--pair needs a value", "--pair needs A B"},
      {{"--pair", "a", ""}, "--pair needs a value", "--pair needs A B"},
      {{"--pair", "a", "-h"}, "--pair needs a value, not the option -h", "--pair needs A B, not the option -h"},
      {{"--pair=a", "b"}, "--pair takes its values as separate arguments",
       "--pair takes its values as separate arguments"},
      {{"--flag=1"}, "--flag takes no value", "--flag takes no value"},
      {{"--nope", "--help"}, "unknown option --nope", "unknown option --nope"},
      {{"--nope=--help"}, "unknown option --nope", "unknown option --nope"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const Parsed aValue = parse(c.args, missingAValue, true);
    EXPECT_EQ(aValue.outcome, parseError);
    EXPECT_EQ(aValue.problem, c.aValue);
    const Parsed named = parse(c.args, missingValueNames, false);
    EXPECT_EQ(named.outcome, parseError);
    EXPECT_EQ(named.problem, c.valueNames);
  }
}

TEST(OptionEngine, ValuesArgumentsAndTheEndOfTheOptions) {
  // With a taker, arguments come anywhere, and everything after "--" is one.
  const std::vector<std::string> args = {"--one=v=w", "x", "--pair", "-1", "b", "--flag", "--", "--one", "--"};
  const Parsed taken = parse(args, missingValueNames, true);
  ASSERT_EQ(taken.outcome, parseRun) << taken.problem;
  EXPECT_EQ(taken.toy.one, "v=w");
  EXPECT_EQ(taken.toy.pair, (std::vector<std::string>{"-1", "b"}));  // "-1" is a value
  EXPECT_TRUE(taken.toy.flag);
  EXPECT_EQ(taken.toy.arguments, (std::vector<std::string>{"x", "--one", "--"}));
  EXPECT_EQ(taken.next, 10);

  // Without one, the reading stops on the first argument, or just after "--".
  const Parsed stopped = parse(args, missingAValue, false);
  ASSERT_EQ(stopped.outcome, parseRun);
  EXPECT_EQ(stopped.toy.one, "v=w");
  EXPECT_TRUE(stopped.toy.pair.empty());
  EXPECT_EQ(stopped.next, 2);
  const Parsed ended = parse({"--flag", "--", "--one"}, missingAValue, false);
  ASSERT_EQ(ended.outcome, parseRun);
  EXPECT_TRUE(ended.toy.one.empty());
  EXPECT_EQ(ended.next, 3);

  // --help and --version end the parse where they stand.
  EXPECT_EQ(parse({"-h", "--nope"}, missingAValue, true).outcome, parseHelp);
  EXPECT_EQ(parse({"--flag", "--version", "--one"}, missingAValue, true).outcome, parseVersion);
}

TEST(OptionEngine, UsageAndHelpOfATable) {
  EXPECT_EQ(usageOptions(toyOptions), " [--flag] [--one X] [--pair A B]");
  EXPECT_EQ(usageOptions(toyOptions, applyPair), " [--flag] [--one X] [--pair A B]...");
  std::ostringstream help;
  printOptionTable(help, toyOptions);
  EXPECT_EQ(help.str(),
            "  --flag      a switch\n"
            "  --one X     one value\n"
            "  --pair A B  two values\n"
            "  --help      show this text\n"
            "  --version   show the version\n");
}

// A row's default and range are written into its help where it marks them,
// on any of its lines, as often as it marks them; a row without them shows
// its help as it is.
TEST(OptionEngine, HelpShowsEachRowsDefaultAndRange) {
  const OptionRange speeds = {1, 230};
  const CommandOption<Toy> rows[] = {
      {"--one", 1, "X", "a value, {range} (default {default})", applyOne, "200", rangeText(speeds)},
      {"--pair", 2, "A B", "two values\n(default {default}; {default} again)", applyPair, "0.15"},
      {"--flag", 0, "", "a switch (default off)", applyFlag},
  };
  std::ostringstream help;
  printOptionTable(help, rows);
  EXPECT_EQ(help.str(),
            "  --one X     a value, 1 to 230 (default 200)\n"
            "  --pair A B  two values\n"
            "              (default 0.15; 0.15 again)\n"
            "  --flag      a switch (default off)\n");
}

}  // namespace

// The command-line engine both programs' option tables run on: finding an
// option in its table, reading its values (as separate arguments, or one as
// --name=VALUE), the arguments that are no options, and the usage and help
// texts of a table.
#ifndef HUEPILOT_OPTION_ENGINE_H
#define HUEPILOT_OPTION_ENGINE_H

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "common/option_values.h"

enum ParseOutcome { parseRun, parseHelp, parseVersion, parseError };

// How a program's problems name the values an option lacks: "--serial
// needs a value", or with the option's value names, "--at needs X,Y".
enum MissingValueWording { missingAValue, missingValueNames };

// The values a number option takes, from low to high; the option's reader
// and its row share one, so --help shows the bounds the reader keeps.
struct OptionRange {
  long long low;
  long long high;
};

// "LOW to HIGH", as --help shows a range.
std::string rangeText(const OptionRange& range);

// One option of a program whose settings are Settings: its name, its
// values, its help, its default and its range, and the function that takes
// it into the settings.
template <typename Settings>
struct CommandOption {
  const char* name;
  int valueCount;          // the values it takes; 0 for a switch
  const char* valueNames;  // as the usage line shows them; "" for a switch
  // Lines of the --help text, separated by '\n', where "{default}" and
  // "{range}" stand for the two fields below.
  const char* help;
  // Takes the option's values (valueCount of them) into settings; on
  // parseError, problem says why.
  typedef ParseOutcome (*Applier)(Settings& settings, char** values, std::string& problem);
  Applier apply;
  // The behaviour without the option, as --help shows it, written from the
  // settings record that holds it; "" when the help names none.
  std::string defaultValue = "";
  std::string range = "";  // the values it takes, as --help shows them (rangeText); "" for none

  // Takes an argument that is no option into settings.
  typedef ParseOutcome (*ArgumentTaker)(Settings& settings, char* arg, std::string& problem);
};

// An option argument taken apart: its name ("-h" stands for "--help") and
// the value after its first '=', or NULL.
struct OptionWord {
  std::string name;
  char* inlineValue;
};
OptionWord splitOptionWord(char* arg);

// Reads the values of the option at argv[i], taken apart in word: its
// inline value, or the valueCount arguments after it (i is moved onto the
// last of them). values points at them. False, with problem set, when they
// are missing, empty, options themselves, or inline where the option takes
// none or several.
bool readOptionValues(OptionWord& word, int valueCount, const char* valueNames, MissingValueWording wording,
                      int argc, char** argv, int& i, char**& values, std::string& problem);

// "--name VALUES" or "--name", as the usage line and the help show it.
std::string optionSynopsis(const char* name, int valueCount, const char* valueNames);

// Reads argv from i on with table. An argument that is no option goes to
// takeArgument; without one the reading stops there, i on it. "--" ends the
// options: i is left after it, or every argument after it goes to
// takeArgument. Returns parseRun unless an option or argument ends the parse.
template <typename Settings, std::size_t count>
ParseOutcome parseOptions(const CommandOption<Settings> (&table)[count], MissingValueWording wording,
                          typename CommandOption<Settings>::ArgumentTaker takeArgument,
                          int argc, char** argv, int& i, Settings& settings, std::string& problem) {
  bool optionsEnded = false;
  for (; i < argc; ++i) {
    char* arg = argv[i];
    if (!optionsEnded && std::strcmp(arg, "--") == 0) {
      optionsEnded = true;
      if (takeArgument == NULL) {
        ++i;
        break;
      }
      continue;
    }
    if (optionsEnded || !looksLikeOption(arg)) {
      if (takeArgument == NULL) break;  // "-1" and other numbers are arguments
      const ParseOutcome outcome = takeArgument(settings, arg, problem);
      if (outcome != parseRun) return outcome;
      continue;
    }
    OptionWord word = splitOptionWord(arg);
    const CommandOption<Settings>* option = NULL;
    for (const CommandOption<Settings>& entry : table) {
      if (word.name == entry.name) {
        option = &entry;
        break;
      }
    }
    if (option == NULL) {
      problem = "unknown option " + word.name;
      return parseError;
    }
    char** values = NULL;
    if (!readOptionValues(word, option->valueCount, option->valueNames, wording, argc, argv, i, values, problem)) {
      return parseError;
    }
    const ParseOutcome outcome = option->apply(settings, values, problem);
    if (outcome != parseRun) return outcome;
  }
  return parseRun;
}

// The appliers of --help and --version: they end the parse.
template <typename Settings>
ParseOutcome applyHelp(Settings&, char**, std::string&) {
  return parseHelp;
}
template <typename Settings>
ParseOutcome applyVersion(Settings&, char**, std::string&) {
  return parseVersion;
}

// The options part of a usage line: " [--name VALUES]" for every option of
// table but --help and --version, with "..." after the one that repeats.
template <typename Settings, std::size_t count>
std::string usageOptions(const CommandOption<Settings> (&table)[count],
                         typename CommandOption<Settings>::Applier repeats = NULL) {
  std::string text;
  for (const CommandOption<Settings>& option : table) {
    if (option.apply == applyHelp<Settings> || option.apply == applyVersion<Settings>) continue;
    text += " [" + optionSynopsis(option.name, option.valueCount, option.valueNames) +
            (repeats != NULL && option.apply == repeats ? "]..." : "]");
  }
  return text;
}

// help with "{default}" and "{range}" replaced by defaultValue and range.
std::string filledHelp(const char* help, const std::string& defaultValue, const std::string& range);

// The options part of a --help text for table, laid out by printOptionHelp.
template <typename Settings, std::size_t count>
void printOptionTable(std::ostream& out, const CommandOption<Settings> (&table)[count]) {
  std::vector<std::string> helps;
  helps.reserve(count);  // the rows below point into them
  std::vector<std::pair<std::string, const char*>> rows;
  for (const CommandOption<Settings>& option : table) {
    helps.push_back(filledHelp(option.help, option.defaultValue, option.range));
    rows.push_back(std::make_pair(optionSynopsis(option.name, option.valueCount, option.valueNames),
                                  helps.back().c_str()));
  }
  printOptionHelp(out, rows);
}

// A heading of the --help text and its options, by name, in the order
// shown.
struct OptionGroup {
  const char* title;
  std::vector<std::string> names;
};

// printOptionTable's text in groups: each group's title and its options,
// the help in one column for all. An option of the table in no group, or a
// name no row has, is a mistake of the groups; their test checks each
// option is shown once.
template <typename Settings, std::size_t count>
void printOptionGroups(std::ostream& out, const CommandOption<Settings> (&table)[count],
                       const std::vector<OptionGroup>& groups) {
  std::vector<std::string> synopses, helps;
  std::string::size_type column = 0;
  for (const CommandOption<Settings>& option : table) {
    synopses.push_back(optionSynopsis(option.name, option.valueCount, option.valueNames));
    helps.push_back(filledHelp(option.help, option.defaultValue, option.range));
    column = std::max(column, synopses.back().size());
  }
  for (const OptionGroup& group : groups) {
    std::vector<std::pair<std::string, const char*>> rows;
    for (const std::string& name : group.names) {
      for (std::size_t k = 0; k < count; ++k) {
        if (name == table[k].name) rows.push_back(std::make_pair(synopses[k], helps[k].c_str()));
      }
    }
    out << (&group == &groups.front() ? "" : "\n") << group.title << ":\n";
    printOptionHelp(out, rows, column);
  }
}

#endif

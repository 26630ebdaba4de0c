/*
 * Takes an option argument apart, finds its values in place and fills in help text for the table
 * parser. splitOptionWord comes first, and its OptionWord then goes to readOptionValues. The
 * values are pointers into argv or to the word's inlineValue, never copies, so word must stay
 * alive while they are used.
 */
#include "common/option_engine.h"

OptionWord splitOptionWord(char* arg) {
  OptionWord word;
  word.name = std::strcmp(arg, "-h") == 0 ? "--help" : arg;
  word.inlineValue = NULL;
  const std::string::size_type equals = word.name.find('=');
  if (equals != std::string::npos) {
    // The first '=' splits, so "--at=a=b" gives name "--at" and value "a=b".
    word.inlineValue = arg + equals + 1;
    word.name.erase(equals);
  }
  return word;
}

bool readOptionValues(OptionWord& word, int valueCount, const char* valueNames, MissingValueWording wording,
                      int argc, char** argv, int& i, char**& values, std::string& problem) {
  const std::string needs = word.name + " needs " + (wording == missingAValue ? "a value" : valueNames);
  if (word.inlineValue != NULL) {
    if (valueCount != 1) {
      problem = word.name + (valueCount == 0 ? " takes no value" : " takes its values as separate arguments");
      return false;
    }
    values = &word.inlineValue;
  } else {
    // With argc 5 and i 3 one argument is left, so an option of two values fails here.
    if (argc - i - 1 < valueCount) {
      problem = needs;
      return false;
    }
    values = argv + i + 1;
    for (int k = 0; k < valueCount; ++k) {
      if (looksLikeOption(values[k])) {
        problem = needs + ", not the option " + values[k];
        return false;
      }
    }
    i += valueCount;
  }
  // Catches both "--name=" and a separate empty argument.
  for (int k = 0; k < valueCount; ++k) {
    if (*values[k] == '\0') {
      problem = needs;
      return false;
    }
  }
  return true;
}

std::string optionSynopsis(const char* name, int valueCount, const char* valueNames) {
  return valueCount == 0 ? std::string(name) : std::string(name) + " " + valueNames;
}

std::string rangeText(const OptionRange& range) {
  return std::to_string(range.low) + " to " + std::to_string(range.high);
}

namespace {

// text with every mark replaced by value.
void replaceAll(std::string& text, const std::string& mark, const std::string& value) {
  // The search resumes behind the inserted value, so a value containing the mark cannot loop
  // forever.
  for (std::string::size_type at = text.find(mark); at != std::string::npos;
       at = text.find(mark, at + value.size())) {
    text.replace(at, mark.size(), value);
  }
}

}  // namespace

std::string filledHelp(const char* help, const std::string& defaultValue, const std::string& range) {
  std::string text = help;
  replaceAll(text, "{default}", defaultValue);
  replaceAll(text, "{range}", range);
  return text;
}

/*
 * Decides whether a person is likely to read standard error, and writes advice and warnings only
 * then, while usage errors are written regardless. The remaining functions help to offer a mended
 * command line: they split values written together, rebuild the line as text and try it on a
 * program's own parser.
 */
#include "common/advice.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "common/option_values.h"

namespace {

// JOURNAL_STREAM is "DEVICE:INODE", both decimal, of the stream systemd
// connected the service's output to.
bool isJournalStream(int fd) {
  const char* stream = std::getenv("JOURNAL_STREAM");
  struct stat info;
  if (stream == nullptr || ::fstat(fd, &info) != 0) return false;
  unsigned long long device = 0, inode = 0;
  char rest = 0;
  // The extra %c catches trailing text: "8:1234" converts two items and passes, "8:1234x" converts
  // three and "8:" only one, so both fail.
  if (std::sscanf(stream, "%llu:%llu%c", &device, &inode, &rest) != 2) return false;
  return device == static_cast<unsigned long long>(info.st_dev) && inode == static_cast<unsigned long long>(info.st_ino);
}

}  // namespace

bool adviceWanted(int fd) {
  const char* setting = std::getenv("HUEPILOT_ADVICE");
  // Only exactly "1" or "0" settles it; another value, even an empty one, falls through to the
  // tests of fd.
  if (setting != nullptr && std::strcmp(setting, "1") == 0) return true;
  if (setting != nullptr && std::strcmp(setting, "0") == 0) return false;
  return ::isatty(fd) == 1 || isJournalStream(fd);
}

void printAdvice(std::ostream& err, const char* program, const std::string& text) {
  // The test is on the descriptor, not on err, so the answer fits only when err writes to standard
  // error.
  if (adviceWanted(STDERR_FILENO)) err << program << ": advice: " << text << std::endl;
}

void printWarning(std::ostream& err, const char* program, const std::string& text) {
  if (adviceWanted(STDERR_FILENO)) err << program << ": warning: " << text << std::endl;
}

void printUsageError(std::ostream& err, const char* program, const std::string& problem, const std::string& slip) {
  err << program << ": " << problem << std::endl;
  if (!slip.empty()) err << program << ": " << slip << std::endl;
  err << "Try '" << program << " --help' for more information." << std::endl;
}

bool isInteger(const std::string& word) {
  long long value;
  return !word.empty() && parseDecimal(word.c_str(), value);
}

std::vector<std::string> integersIn(const std::string& word) {
  std::string spaced = word;
  for (char& c : spaced) {
    if (c == ',') c = ' ';
  }
  std::istringstream in(spaced);
  std::vector<std::string> numbers;
  for (std::string number; in >> number;) {
    // One word that is no integer rejects the whole: "8,24,x" gives an empty list.
    if (!isInteger(number)) return {};
    numbers.push_back(number);
  }
  // A single number is no slip of this kind, so "8," gives an empty list, while "8,24,150" gives
  // three words.
  return numbers.size() > 1 ? numbers : std::vector<std::string>{};
}

std::string commandText(const char* program, const std::vector<std::string>& words) {
  std::string text = program;
  for (const std::string& word : words) text += " " + word;
  return text;
}

bool wordsParse(const char* program, const std::vector<std::string>& words, bool (*parse)(int argc, char** argv)) {
  // A copy, as the parser takes writable char* and may alter its arguments.
  std::vector<std::string> storage = words;
  storage.insert(storage.begin(), program);
  std::vector<char*> argv;
  // The pointers are taken once storage is complete, since a later insertion could move the
  // strings.
  for (std::string& word : storage) argv.push_back(&word[0]);
  // Ends argv with the null pointer main is promised; argc does not count it.
  argv.push_back(nullptr);
  return parse(static_cast<int>(storage.size()), argv.data());
}

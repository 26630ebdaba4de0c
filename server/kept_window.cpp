/*
 * Turns a colour window into one line of text and back, and keeps that line in a file. Reading
 * takes the file into a bounded buffer and hands it to a strict parser, which accepts only the
 * form the writer produces. The caller's window changes only when the whole text is good; failures
 * leave a reason in problem.
 */
#include "server/kept_window.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "io/atomic_file.h"

namespace {

const char keptPrefix[] = "HUEPILOT_KEPT_WINDOW=\"";
const char keptSuffix[] = "\"\n";
const char hueWrapArgument[] = "--hue-wrap ";
// Far above the longest well-formed file (60 bytes): more is no kept window.
const std::size_t longestFile = 256;

// One bound: 1 to 3 digits without a leading zero, at most highest.
bool readBound(const std::string& text, std::size_t& at, unsigned int highest, unsigned int& bound) {
  const std::size_t start = at;
  unsigned int value = 0;
  // Takes up to four digits, so "1000" is seen as too long instead of as "100" with a rest, and
  // value cannot overflow.
  while (at < text.size() && at - start < 4 && text[at] >= '0' && text[at] <= '9') {
    value = value * 10 + static_cast<unsigned int>(text[at] - '0');
    ++at;
  }
  const std::size_t digits = at - start;
  // "0" passes, "007" does not. On failure bound keeps its value, though at has moved past the
  // digits.
  if (digits == 0 || digits > 3 || (digits > 1 && text[start] == '0') || value > highest) return false;
  bound = value;
  return true;
}

}  // namespace

std::string keptWindowText(const ColourWindow& window) {
  return keptPrefix + colourWindowArguments(window) + keptSuffix;
}

bool parseKeptWindow(const std::string& text, ColourWindow& window, std::string& problem) {
  const std::size_t prefixLength = std::strlen(keptPrefix);
  const std::size_t suffixLength = std::strlen(keptSuffix);
  // The size test comes first because the prefix ends and the suffix begins with a quote: in a
  // text with a single quote both would match it, and the length passed to substr below would wrap
  // around.
  if (text.size() < prefixLength + suffixLength || text.compare(0, prefixLength, keptPrefix) != 0 ||
      text.compare(text.size() - suffixLength, suffixLength, keptSuffix) != 0) {
    problem = "not one line HUEPILOT_KEPT_WINDOW=\"...\"";
    return false;
  }
  const std::string arguments = text.substr(prefixLength, text.size() - prefixLength - suffixLength);
  ColourWindow read = {};
  std::size_t at = 0;
  if (arguments.compare(0, std::strlen(hueWrapArgument), hueWrapArgument) == 0) {
    read.hueWrap = true;
    at = std::strlen(hueWrapArgument);
  }
  for (int i = 0; i < colourWindowBoundCount; ++i) {
    // A missing separator ends in the general message below; a doubled space passes here, but then
    // readBound finds no digit and the bound is named instead.
    if (i > 0 && (at >= arguments.size() || arguments[at++] != ' ')) break;
    const ColourWindowBound& bound = colourWindowBounds[i];
    if (!readBound(arguments, at, bound.highest, read.*bound.field)) {
      problem = std::string("the window's ") + bound.name + " is not a number from 0 to " + std::to_string(bound.highest);
      return false;
    }
    // Text left after the last bound falls through to the failure below.
    if (i == colourWindowBoundCount - 1 && at == arguments.size()) {
      window = read;
      return true;
    }
  }
  problem = std::string("not [--hue-wrap ]") + colourWindowBoundNames() + " with single spaces";
  return false;
}

KeptWindowState readKeptWindow(const std::string& path, ColourWindow& window, std::string& problem) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == NULL) {
    if (errno == ENOENT) return keptWindowAbsent;
    problem = std::strerror(errno);
    return keptWindowUnusable;
  }
  // One byte more than allowed, so that a full buffer reveals a longer file without reading the
  // rest.
  char buffer[longestFile + 1];
  const std::size_t length = std::fread(buffer, 1, sizeof buffer, file);
  const bool failed = std::ferror(file) != 0;
  // Saved because fclose may change errno.
  const int readErrno = errno;
  std::fclose(file);
  if (failed) {
    problem = std::strerror(readErrno);
    return keptWindowUnusable;
  }
  if (length > longestFile) {
    problem = "longer than a kept window";
    return keptWindowUnusable;
  }
  return parseKeptWindow(std::string(buffer, length), window, problem) ? keptWindowRead : keptWindowUnusable;
}

bool keepWindow(const std::string& path, const ColourWindow& window, std::string& problem) {
  const std::string text = keptWindowText(window);
  if (replaceKeptFile(path.c_str(), text.data(), text.size())) return true;
  problem = std::strerror(errno);
  return false;
}

bool forgetWindow(const std::string& path, std::string& problem) {
  // A file already gone counts as forgotten, so repeating the call succeeds.
  if (std::remove(path.c_str()) == 0 || errno == ENOENT) return true;
  problem = std::strerror(errno);
  return false;
}

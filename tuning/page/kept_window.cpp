/*
 * Turns KeptSettings into a small text file and back, accepting on reading little but the exact
 * spelling it writes. readKeptSettings reads a bounded number of bytes and hands them to
 * parseKeptSettings, which takes the region's line off the end, then parses the window's line and
 * whatever follows as signatures. Results gather in local variables and reach the caller after the
 * whole text has passed, so a refused file leaves the caller's settings as they were. keepSettings
 * writes the text through replaceKeptFile, and forgetWindow removes the file.
 */
#include "tuning/page/kept_window.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/option_values.h"
#include "io/atomic_file.h"

namespace {

const char keptPrefix[] = "HUEPILOT_KEPT_WINDOW=\"";
const char keptSuffix[] = "\"\n";
const char signaturesPrefix[] = "HUEPILOT_KEPT_SIGNATURES=\"";
const char regionPrefix[] = "HUEPILOT_KEPT_REGION=\"";
const char hueWrapArgument[] = "--hue-wrap ";
// Far above the longest well-formed file (60 bytes for the window, 36 more
// per signature): more is no kept window.
const std::size_t longestFile = 1024;

// One bound: 1 to 3 digits without a leading zero (its range is checked
// with the window's).
bool readBound(const std::string& text, std::size_t& at, unsigned int& bound) {
  const std::size_t start = at;
  unsigned int value = 0;
  // A fourth digit is taken so that 1234 is refused below rather than read as 123 with a 4 left
  // over; the limit also keeps value from overflowing. On failure bound is untouched, but at may
  // have moved.
  while (at < text.size() && at - start < 4 && text[at] >= '0' && text[at] <= '9') {
    value = value * 10 + static_cast<unsigned int>(text[at] - '0');
    ++at;
  }
  const std::size_t digits = at - start;
  if (digits == 0 || digits > 3 || (digits > 1 && text[start] == '0')) return false;
  bound = value;
  return true;
}

// One signature's six bounds, separated by commas, from at.
bool readSignature(const std::string& text, std::size_t& at, ColourWindow& window) {
  window = ColourWindow();
  // This line of the file has no --hue-wrap mark, unlike the window's, so the flag is set for
  // every signature.
  window.hueWrap = true;
  for (int i = 0; i < colourWindowBoundCount; ++i) {
    if (i > 0 && (at >= text.size() || text[at++] != ',')) return false;
    if (!readBound(text, at, window.*colourWindowBounds[i].field)) return false;
  }
  return boundOutsideRange(window) == NULL;
}

// The signatures' line, its line end included.
bool parseSignaturesLine(const std::string& text, std::vector<ColourWindow>& signatures, std::string& problem) {
  const std::size_t prefixLength = std::strlen(signaturesPrefix);
  const std::size_t suffixLength = std::strlen(keptSuffix);
  // Set ahead for every refusal below. It stays set on success too, so callers must go by the
  // result, not by whether problem is empty.
  problem = "the second line is not HUEPILOT_KEPT_SIGNATURES=\"...\" with windows hMin,hMax,sMin,sMax,vMin,vMax"
            " separated by single spaces";
  // The length test keeps the prefix's closing quote from also serving as the suffix's opening
  // one, which would make the subtraction below wrap round.
  if (text.size() < prefixLength + suffixLength || text.compare(0, prefixLength, signaturesPrefix) != 0 ||
      text.compare(text.size() - suffixLength, suffixLength, keptSuffix) != 0) {
    return false;
  }
  const std::string windows = text.substr(prefixLength, text.size() - prefixLength - suffixLength);
  std::vector<ColourWindow> read;
  // At least one window is needed: an empty list fails in readSignature, as does a space after the
  // last window.
  for (std::size_t at = 0;;) {
    ColourWindow window;
    if (!readSignature(windows, at, window)) return false;
    read.push_back(window);
    if (at == windows.size()) break;
    if (windows[at++] != ' ') return false;
  }
  signatures = read;
  return true;
}

// Declared here because parseKeptSettings, outside the unnamed namespace, calls it before its
// definition.
bool parseKeptWindow(const std::string& text, ColourWindow& window, std::string& problem);

// The region's line at the end of text, if it is there, taken off text.
bool takeRegionLine(std::string& text, cv::Rect& region, std::string& problem) {
  // The search starts before the final line end, so it finds the end of the line before: in
  // "A\nB\n" it starts at 2, finds 1, and the last line starts at 2.
  const std::size_t end = text.size() >= 2 ? text.rfind('\n', text.size() - 2) : std::string::npos;
  const std::size_t start = end == std::string::npos ? 0 : end + 1;
  if (start == 0 || text.compare(start, std::strlen(regionPrefix), regionPrefix) != 0) return true;
  const std::size_t valueStart = start + std::strlen(regionPrefix), suffixLength = std::strlen(keptSuffix);
  const bool ended = text.size() >= valueStart + suffixLength &&
                     text.compare(text.size() - suffixLength, suffixLength, keptSuffix) == 0;
  const std::string value = ended ? text.substr(valueStart, text.size() - suffixLength - valueStart) : "";
  // Writing the region back and comparing admits just the spelling keptSettingsText produces,
  // whatever else parseRegion may accept.
  if (!ended || !parseRegion(value.c_str(), region) || regionText(region) != value) {
    problem = "the last line is not HUEPILOT_KEPT_REGION=\"X,Y,W,H\"";
    return false;
  }
  text.erase(start);
  return true;
}

}  // namespace

std::string keptSettingsText(const KeptSettings& settings) {
  std::string text = keptPrefix + colourWindowArguments(settings.window) + keptSuffix;
  if (!settings.signatures.empty()) {
    text += signaturesPrefix;
    for (std::size_t k = 0; k < settings.signatures.size(); ++k) {
      std::string numbers = colourWindowNumbers(settings.signatures[k]);
      // Spaces separate whole windows on this line, so the bounds within one are joined by commas.
      for (char& c : numbers) c = c == ' ' ? ',' : c;
      text += (k > 0 ? " " : "") + numbers;
    }
    text += keptSuffix;
  }
  if (!settings.region.empty()) text += regionPrefix + regionText(settings.region) + keptSuffix;
  return text;
}

bool parseKeptSettings(const std::string& whole, KeptSettings& settings, std::string& problem) {
  KeptSettings read;
  std::string text = whole;
  // The region goes first: the second line may be the signatures' or the region's, and with the
  // region gone, anything after the first line must be signatures.
  if (!takeRegionLine(text, read.region, problem)) return false;
  const std::size_t firstEnd = text.find('\n');
  const std::size_t secondStart = firstEnd == std::string::npos ? text.size() : firstEnd + 1;
  if (!parseKeptWindow(text.substr(0, secondStart), read.window, problem)) return false;
  // Surplus lines are passed along too and refused there, since a line end is neither a digit nor
  // a separator.
  if (secondStart < text.size() && !parseSignaturesLine(text.substr(secondStart), read.signatures, problem)) {
    return false;
  }
  settings = read;
  return true;
}

namespace {

bool parseKeptWindow(const std::string& text, ColourWindow& window, std::string& problem) {
  const std::size_t prefixLength = std::strlen(keptPrefix);
  const std::size_t suffixLength = std::strlen(keptSuffix);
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
    // A missing or wrong separator is a fault of form, not of one bound, so it leaves for the
    // general message after the loop.
    if (i > 0 && (at >= arguments.size() || arguments[at++] != ' ')) break;
    const ColourWindowBound& bound = colourWindowBounds[i];
    // The bounds not read yet are 0, inside every range: an outside one is this one.
    if (!readBound(arguments, at, read.*bound.field) || boundOutsideRange(read) != NULL) {
      problem = std::string("the window's ") + bound.name + " is not a number from 0 to " + std::to_string(bound.highest);
      return false;
    }
    // Success needs the sixth bound to end the text: in "--hue-wrap 170 10 150 255 100 255" at
    // starts at 11 and must finish at 33. Trailing characters fall through to the message below.
    if (i == colourWindowBoundCount - 1 && at == arguments.size()) {
      window = read;
      return true;
    }
  }
  problem = std::string("not [--hue-wrap ]") + colourWindowBoundNames() + " with single spaces";
  return false;
}

}  // namespace

KeptWindowState readKeptSettings(const std::string& path, KeptSettings& settings, std::string& problem) {
  // Without blocking: a FIFO or a device at the path must not hold start-up
  // in its open. Anything but a regular file is refused before a read.
  const int descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (descriptor < 0) {
    if (errno == ENOENT) return keptWindowAbsent;
    problem = std::strerror(errno);
    return keptWindowUnusable;
  }
  struct stat status;
  // Checks the open descriptor rather than the path, so the file examined is the one read.
  if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(descriptor);
    problem = "not a regular file";
    return keptWindowUnusable;
  }
  // The extra byte tells a file of exactly longestFile bytes from a longer one without reading the
  // rest.
  char buffer[longestFile + 1];
  std::size_t length = 0;
  ssize_t got = 1;
  while (length < sizeof buffer && got != 0) {
    got = read(descriptor, buffer + length, sizeof buffer - length);
    // An interrupted read is tried again; got is then -1, which keeps the loop going.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    length += static_cast<std::size_t>(got);
  }
  // Saved first because close may change errno.
  const int readErrno = errno;
  close(descriptor);
  if (got < 0) {
    problem = std::strerror(readErrno);
    return keptWindowUnusable;
  }
  if (length > longestFile) {
    problem = "longer than a kept window";
    return keptWindowUnusable;
  }
  return parseKeptSettings(std::string(buffer, length), settings, problem) ? keptWindowRead : keptWindowUnusable;
}

bool keepSettings(const std::string& path, const KeptSettings& settings, std::string& problem) {
  const std::string text = keptSettingsText(settings);
  if (replaceKeptFile(path.c_str(), text.data(), text.size())) return true;
  // errno still holds replaceKeptFile's reason here; a call placed in between could overwrite it.
  problem = std::strerror(errno);
  return false;
}

bool forgetWindow(const std::string& path, std::string& problem) {
  // Only a kept file goes: a directory, a FIFO or a device at the path
  // stays (a symbolic link is removed itself, never followed).
  struct stat status;
  if (lstat(path.c_str(), &status) != 0) {
    if (errno == ENOENT) return true;
    problem = std::strerror(errno);
    return false;
  }
  if (!S_ISREG(status.st_mode) && !S_ISLNK(status.st_mode)) {
    problem = "not a regular file";
    return false;
  }
  // A file that vanished since lstat counts as forgotten, like one that was never there.
  if (unlink(path.c_str()) == 0 || errno == ENOENT) return true;
  problem = std::strerror(errno);
  return false;
}

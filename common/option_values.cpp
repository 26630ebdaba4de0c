/*
 * Turns argument text into numbers, points, regions and camera sources, and writes some of them
 * back as text. The readers check the form themselves before or after calling strtoll and strtod,
 * which alone would accept blanks, exponents or trailing characters. parseDecimal underlies the
 * bounds, camera indexes and regions, while parseReal underlies reference points. A false return
 * can leave a plain number's output changed, but bounds, points and regions are stored only once
 * the whole text has passed.
 */
#include "common/option_values.h"

#include <algorithm>
#include <cstdio>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

bool parseDecimal(const char* text, long long& value) {
  const char* digits = (*text == '-' || *text == '+') ? text + 1 : text;
  // strtoll would skip leading blanks, so a digit must follow the optional sign; this also refuses
  // "" and "+-5".
  if (*digits < '0' || *digits > '9') {
    return false;
  }
  char* end = NULL;
  value = std::strtoll(text, &end, 10);
  return *end == '\0';
}

bool parseBound(const char* text, unsigned int& bound) {
  long long value;
  if (!parseDecimal(text, value) || value < -2147483648LL || value > 4294967295LL) {
    return false;
  }
  // The mask keeps the low 32 bits: -2147483648 becomes 2147483648.
  bound = static_cast<unsigned int>(value & 0xFFFFFFFFLL);
  return true;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool parseReal(const char* text, double& value) {
  const char* p = (*text == '-' || *text == '+') ? text + 1 : text;
  // Walking the digits by hand keeps out forms strtod takes, such as "inf", "0x10", "1e5" and
  // ".5".
  if (!isDigit(*p)) {
    return false;
  }
  while (isDigit(*p)) ++p;
  if (*p == '.') {
    ++p;
    if (!isDigit(*p)) {
      return false;
    }
    while (isDigit(*p)) ++p;
  }
  if (*p != '\0') {
    return false;
  }
  value = std::strtod(text, NULL);
  // A run of several hundred digits has the right form but overflows to infinity.
  return std::isfinite(value);
}

bool parseAreaBound(const char* text, unsigned int& bound) {
  long long pixels;
  if (!parseDecimal(text, pixels) || pixels < 0 || pixels > 4294967295LL) {
    return false;
  }
  bound = static_cast<unsigned int>(pixels);
  return true;
}

bool readAreaBound(const char* option, const char* value, unsigned int& bound, std::string& problem) {
  if (!parseAreaBound(value, bound)) {
    problem = std::string(option) + ": not a number of pixels from 0 to 4294967295: " + quoted(value);
    return false;
  }
  return true;
}

std::string quoted(const char* text) { return std::string("'") + text + "'"; }

bool parseReferencePoint(const char* text, bool& centre, CvPoint2D64f& point) {
  if (std::strcmp(text, "center") == 0) {
    centre = true;
    return true;
  }
  const char* comma = std::strchr(text, ',');
  double x, y;
  // Only the first comma splits, so "3,4,5" fails when parseReal meets "4,5".
  if (comma == NULL || !parseReal(std::string(text, comma).c_str(), x) || !parseReal(comma + 1, y)) {
    return false;
  }
  centre = false;
  point = cvPoint2D64f(x, y);
  return true;
}

bool looksLikeOption(const char* arg) { return arg[0] == '-' && (arg[1] == '-' || arg[1] == 'h'); }

void parseCameraSource(const char* value, int& index, std::string& name) {
  long long number;
  // A sign, or a number above INT_MAX, makes the text a name: "+1" is a path, "007" is device 7.
  if (value[0] != '-' && value[0] != '+' && parseDecimal(value, number) && number <= INT_MAX) {
    index = static_cast<int>(number);
    name.clear();
  } else {
    index = -1;
    name = value;
  }
}

void printOptionHelp(std::ostream& out, const std::vector<std::pair<std::string, const char*>>& rows) {
  std::string::size_type column = 0;
  for (const auto& row : rows) {
    column = std::max(column, row.first.size());
  }
  printOptionHelp(out, rows, column);
}

void printOptionHelp(std::ostream& out, const std::vector<std::pair<std::string, const char*>>& rows,
                     std::string::size_type column) {
  for (const auto& row : rows) {
    // Help starts at column + 4: two blanks, the padded synopsis, two more. column must be at
    // least the longest synopsis, since the subtraction is unsigned.
    std::string lead = "  " + row.first + std::string(column - row.first.size() + 2, ' ');
    const char* text = row.second;
    for (;;) {
      const char* end = std::strchr(text, '\n');
      out << lead << (end ? std::string(text, end) : std::string(text)) << "\n";
      if (!end) break;
      text = end + 1;
      lead = std::string(column + 4, ' ');
    }
  }
}

std::string decimalText(double value) {
  char text[400];
  // Tries one more decimal until the text reads back equal: 0.1 gives "0", then "0.1". The
  // smallest doubles need over 300 decimals, hence the high limit.
  for (int digits = 0; digits <= 340; ++digits) {
    std::snprintf(text, sizeof text, "%.*f", digits, value);
    if (std::strtod(text, NULL) == value) break;
  }
  return text;
}

std::string referencePointText(CvPoint2D64f point) { return decimalText(point.x) + "," + decimalText(point.y); }

bool parseRegion(const char* text, cv::Rect& region) {
  long long numbers[4];
  const char* part = text;
  for (int k = 0; k < 4; ++k) {
    const char* end = std::strchr(part, ',');
    // Parts 0 to 2 must end at a comma and part 3 must not, so "1,2,3" fails at k = 2 and
    // "1,2,3,4,5" at k = 3.
    if ((k < 3) != (end != NULL)) return false;
    const std::string digits = end ? std::string(part, end) : std::string(part);
    const long long lowest = k < 2 ? 0 : 1;
    // The cap makes the int casts below lossless and keeps x + width within 200000.
    if (!parseDecimal(digits.c_str(), numbers[k]) || numbers[k] < lowest || numbers[k] > 100000) return false;
    part = end ? end + 1 : part;
  }
  region = cv::Rect(static_cast<int>(numbers[0]), static_cast<int>(numbers[1]), static_cast<int>(numbers[2]),
                    static_cast<int>(numbers[3]));
  return true;
}

std::string regionText(const cv::Rect& region) {
  return std::to_string(region.x) + "," + std::to_string(region.y) + "," + std::to_string(region.width) + "," +
         std::to_string(region.height);
}

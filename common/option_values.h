// Reading option and argument values, shared by the programs' command-line
// parsers (huepilot's and huepilot-tune's): numbers, colour-window and area
// bounds, reference points, camera sources, and the help text's layout.
#ifndef HUEPILOT_OPTION_VALUES_H
#define HUEPILOT_OPTION_VALUES_H

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core/types.hpp>
#include <opencv2/core/types_c.h>

// Decimal text with an optional sign and nothing else (no blanks, no
// trailing characters). A number too large for a long long is clamped to its
// limits, so range checks reject it.
bool parseDecimal(const char* text, long long& value);

// A colour-window bound: a decimal in the signed or unsigned 32-bit range,
// kept as its 32-bit pattern (-1 and 4294967295 are the same bound).
bool parseBound(const char* text, unsigned int& bound);

// Decimal text with an optional sign and an optional fraction ("-12",
// "0.25"), nothing else; its value must be finite.
bool parseReal(const char* text, double& value);
// '0' to '9', whatever the locale.
bool isDigit(char c);

// A blob area bound: a number of pixels from 0 to 4294967295.
bool parseAreaBound(const char* text, unsigned int& bound);
// The same for the value of option; when it is not one, problem says so.
bool readAreaBound(const char* option, const char* value, unsigned int& bound, std::string& problem);

// value in the shortest fixed-point form that reads back as the same number
// ("320", "-12.5", "0.1"): what parseReal reads, written.
std::string decimalText(double value);

// A reference point as --ref takes it: "X,Y", each with decimalText.
std::string referencePointText(CvPoint2D64f point);

// A value as a problem report quotes it: 'text'.
std::string quoted(const char* text);

// A reference point for the bearing: "X,Y" (fractions allowed), or
// "center" for the centre of the first frame (centre set, point untouched).
bool parseReferencePoint(const char* text, bool& centre, CvPoint2D64f& point);

// A region of the frame as --region takes it: "X,Y,W,H", whole pixels, X
// and Y from 0, W and H from 1.
bool parseRegion(const char* text, cv::Rect& region);
// The same written: "X,Y,W,H".
std::string regionText(const cv::Rect& region);

// True for "-h" and for anything starting with "--", so that negative
// numbers such as "-1" stay values.
bool looksLikeOption(const char* arg);

// A camera source: a plain non-negative integer is a device index (index
// set, name cleared); anything else a device path, video file or
// image-sequence pattern (index -1).
void parseCameraSource(const char* value, int& index, std::string& name);

// The options part of a --help text: each synopsis ("--name VALUE") in a
// column, its help lines (separated by '\n') beside it.
void printOptionHelp(std::ostream& out, const std::vector<std::pair<std::string, const char*>>& rows);
// The same with the help column after column characters of synopsis (rows
// printed apart that line up with each other).
void printOptionHelp(std::ostream& out, const std::vector<std::pair<std::string, const char*>>& rows,
                     std::string::size_type column);

#endif

// The colour window, its rule on an HSV image, and its texts.
#ifndef HUEPILOT_COLOUR_WINDOW_H
#define HUEPILOT_COLOUR_WINDOW_H

#include <ostream>
#include <string>

#include <opencv2/core.hpp>

// The colour window: inclusive bounds on OpenCV's 8-bit HSV channels (hue
// 0-180). Bounds keep the 32-bit pattern they were given: -1 is 4294967295.
// With hueWrap, a hue window whose hMin lies above hMax goes round the
// circle: hue >= hMin or hue <= hMax (a red target across 0/180). Without
// it, such a window matches nothing.
struct ColourWindow {
  unsigned int hMin, hMax;
  unsigned int sMin, sMax;
  unsigned int vMin, vMax;
  bool hueWrap = false;
};

// OpenCV's 8-bit HSV hue is the angle halved: hues 0 to hueLevels - 1
// (0-179).
const int hueLevels = 180;

// The bounds' range: hue 0 to highestHueBound (0-180, the circle's end),
// saturation and value 0 to highestChannelBound (0-255). The seven integers
// of the command line take any 32-bit bound too (-1: no limit); --signature,
// the page, its server, the kept window and MQTT take these ranges only,
// checked by boundOutsideRange.
const unsigned int highestHueBound = hueLevels;
const unsigned int highestChannelBound = 255;

// The six bounds in the order every text gives them (hMin hMax sMin sMax
// vMin vMax), each with its name and the highest value of its range.
struct ColourWindowBound {
  const char* name;
  unsigned int ColourWindow::*field;
  unsigned int highest;
};
const int colourWindowBoundCount = 6;
extern const ColourWindowBound colourWindowBounds[colourWindowBoundCount];

// The first of window's bounds that lies outside its range, or NULL when
// every one lies inside: the one check of a window's bounds.
const ColourWindowBound* boundOutsideRange(const ColourWindow& window);

// The ranges as the refusal lines name them: "hue bounds 0 to 180, the
// others 0 to 255".
std::string colourWindowRanges();

// The six names in order, separated by single spaces.
const char* colourWindowBoundNames();

// True when a and b hold the same bounds and the same hue wrap.
bool sameColourWindow(const ColourWindow& a, const ColourWindow& b);

// A channel's values as a run of positions on a line (saturation, value)
// or on the hue circle: length values from start on.
struct ChannelRun {
  int start;
  int length;
};

// The hues window takes, as a run on the hue circle (a reversed window
// without hueWrap takes none: length 0), and a saturation or value range as
// a run on its line (bounds above the channel's highest taken as the
// highest).
ChannelRun hueRun(const ColourWindow& window);
ChannelRun lineRun(unsigned int low, unsigned int high);

// The colour window's mask of an 8-bit HSV image: 255 where every channel
// lies inside its bounds (both included), 0 elsewhere. mask keeps its
// allocation when it already has the image's size and type.
void colourWindowMask(const cv::Mat& hsv, const ColourWindow& window, cv::Mat& mask);

// The window's three start-up lines, each ended with std::endl:
// "hMin: H1, hMax: H2", then the same for s and v.
void reportColourWindow(std::ostream& out, const ColourWindow& window);

// The six bounds as decimals separated by single spaces, as the command line
// gives them: "hMin hMax sMin sMax vMin vMax".
std::string colourWindowNumbers(const ColourWindow& window);

// The same separated by commas, as --signature takes them:
// "hMin,hMax,sMin,sMax,vMin,vMax".
std::string colourWindowWithCommas(const ColourWindow& window);

// The same after "--hue-wrap " when the window wraps: the window as
// huepilot's arguments give it (trackingArguments, track/tracking.h, writes
// it).
std::string colourWindowArguments(const ColourWindow& window);

#endif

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

// The six bounds in the order every text gives them (hMin hMax sMin sMax
// vMin vMax), each with its name.
struct ColourWindowBound {
  const char* name;
  unsigned int ColourWindow::*field;
};
const int colourWindowBoundCount = 6;
extern const ColourWindowBound colourWindowBounds[colourWindowBoundCount];

// The six names in order, separated by single spaces.
const char* colourWindowBoundNames();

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

// The same after "--hue-wrap " when the window wraps: the window as
// huepilot's arguments give it.
std::string colourWindowArguments(const ColourWindow& window);

#endif

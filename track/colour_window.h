// The colour window and its rule on an HSV image.
#ifndef HUEPILOT_COLOUR_WINDOW_H
#define HUEPILOT_COLOUR_WINDOW_H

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

// The colour window's mask of an 8-bit HSV image: 255 where every channel
// lies inside its bounds (both included), 0 elsewhere. mask keeps its
// allocation when it already has the image's size and type.
void colourWindowMask(const cv::Mat& hsv, const ColourWindow& window, cv::Mat& mask);

#endif

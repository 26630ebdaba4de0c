// Frames of colour-code tags drawn at a known angle: square tags of
// saturated colours, glued side by side along a line, on a grey ground no
// window takes. The windows, the tags' colours and the code numbers and
// angles the rules give are here beside the picture.
#ifndef HUEPILOT_TEST_COLOUR_CODE_SCENE_H
#define HUEPILOT_TEST_COLOUR_CODE_SCENE_H

#include <cmath>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "track/colour_window.h"

namespace codescene {

// Signatures 1 to 3: green, blue, yellow, each well inside its window.
inline cv::Scalar tagColour(int signature) {
  switch (signature) {
    case 1: return cv::Scalar(40, 220, 40);
    case 2: return cv::Scalar(220, 60, 30);
    default: return cv::Scalar(30, 220, 230);
  }
}

inline ColourWindow tagWindow(int signature) {
  const unsigned int hue[3][2] = {{50, 70}, {105, 125}, {20, 40}};
  ColourWindow w = ColourWindow();
  w.hMin = hue[signature - 1][0], w.hMax = hue[signature - 1][1];
  w.sMin = 150, w.sMax = 255, w.vMin = 150, w.vMax = 255;
  return w;
}

// The window as huepilot's arguments take it.
inline std::string tagWindowText(int signature, const char* separator) {
  const ColourWindow w = tagWindow(signature);
  std::string text;
  for (const unsigned int v : {w.hMin, w.hMax, w.sMin, w.sMax, w.vMin, w.vMax}) {
    text += (text.empty() ? "" : separator) + std::to_string(v);
  }
  return text;
}

const cv::Scalar ground(90, 90, 90);

// Draws tags (their signatures, first to last) as squares of side pixels,
// centred on a line through centre at angleDegrees, counter-clockwise in
// the picture, the first tag on the line's far side from the direction.
inline void drawCode(cv::Mat& frame, cv::Point2d centre, double angleDegrees, const std::vector<int>& tags,
                     double side) {
  const double a = angleDegrees * CV_PI / 180;
  const cv::Point2d step(std::cos(a) * side, -std::sin(a) * side);  // y grows downward
  const double middle = (tags.size() - 1) / 2.0;
  for (std::size_t k = 0; k < tags.size(); ++k) {
    const cv::Point2d at = centre + step * (static_cast<double>(k) - middle);
    // RotatedRect's angle turns clockwise on screen.
    cv::Point2f corners[4];
    cv::RotatedRect(cv::Point2f(at), cv::Size2f(side, side), static_cast<float>(-angleDegrees)).points(corners);
    std::vector<cv::Point> polygon;
    for (const cv::Point2f& p : corners) polygon.push_back(cv::Point(cvRound(p.x), cvRound(p.y)));
    cv::fillConvexPoly(frame, polygon, tagColour(tags[k]), cv::LINE_8);
  }
}

inline cv::Mat groundFrame(cv::Size size = cv::Size(640, 480)) { return cv::Mat(size, CV_8UC3, ground); }

// An angle within -180 to 180.
inline double wrapped(double degrees) {
  while (degrees > 180) degrees -= 360;
  while (degrees <= -180) degrees += 360;
  return degrees;
}

// The smaller difference of two angles, degrees.
inline double angleApart(double a, double b) { return std::fabs(wrapped(a - b)); }

}  // namespace codescene

#endif

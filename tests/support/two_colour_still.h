// The still picture of the several-signature tests: a green target for
// signature 1 (the positional window) and a blue one for signature 2, on the
// support layer's checkerboard, with their windows.
#ifndef HUEPILOT_TWO_COLOUR_STILL_H
#define HUEPILOT_TWO_COLOUR_STILL_H

#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "support/test_app_support.h"

namespace {

const cv::Size stillSize(640, 480);
const cv::Rect greenTarget(60, 60, 80, 80);
const cv::Rect blueTarget(400, 80, 60, 60);
const cv::Scalar blue(200, 40, 40);  // hue 120, saturation 204, value 200
// Wider than the window a region of the green target gives (hue 50-70,
// saturation 140-255, value 136-255), so that a subtraction can narrow it.
const std::vector<std::string> greenWindow = {"40", "80", "100", "255", "100", "255", "0"};
// Holds the blue target: hue 120, saturation 204, value 200.
const char blueSignature[] = "100,130,140,255,136,255";

inline cv::Mat twoColourFrame() {
  cv::Mat frame = drawFrame(stillSize, ClipFrame{{greenTarget}});
  cv::rectangle(frame, blueTarget, blue, cv::FILLED);
  return frame;
}

}  // namespace

#endif

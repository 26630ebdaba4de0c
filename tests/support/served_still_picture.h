// The picture the tuning-server tests serve: a target of the support layer's
// colour on its checkerboard, with the window, command line and drive
// command that go with it.
#ifndef HUEPILOT_SERVED_STILL_PICTURE_H
#define HUEPILOT_SERVED_STILL_PICTURE_H

#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace {

const cv::Size frameSize(640, 480);
// The target's colour (hue 60, saturation 204, value 200) lies well inside
// this window; the grey checkerboard (saturation 0) outside it.
const std::vector<std::string> targetWindow = {"--window", "50", "70", "150", "255", "150", "255"};
const char targetCommandLine[] = "huepilot 50 70 150 255 150 255 0";
// The still picture's target, centred on (160, 380): bearing 138.8 degrees
// from (320, 240), below the dead zone, so 180 - 138 + 50 to the left.
const cv::Rect stillTarget(130, 350, 61, 61);
const char stillDrive[] = "D,92,-92";

}  // namespace

#endif

// The test picture for huepilot-tune: coloured discs of known HSV on a
// textured background of muted colours, a red disc whose hues lie on both
// sides of 0/180, and a brown surface of the orange disc's hue at lower
// saturation, which a window must keep out by saturation alone.
#ifndef HUEPILOT_TUNING_PICTURE_H
#define HUEPILOT_TUNING_PICTURE_H

#include <string>
#include <vector>

#include <opencv2/core.hpp>

struct Disc {
  std::string name;
  cv::Point centre;
  int radius;
  cv::Vec3b hsv;  // the colour the disc's noise is centred on
};

struct TuningPicture {
  cv::Mat bgr;                // 640x480
  std::vector<Disc> discs;    // orange, green, blue, red
  cv::Rect brownSurface;
};

// The same picture every time: the noise comes from a fixed seed.
TuningPicture makeTuningPicture(cv::Size size = cv::Size(640, 480));

// 255 on the disc's pixels, 0 elsewhere; the disc is drawn with this mask.
cv::Mat discMask(cv::Size size, const Disc& disc);

#endif

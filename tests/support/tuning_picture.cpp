#include "support/tuning_picture.h"

#include <algorithm>

#include <opencv2/imgproc.hpp>

namespace {

cv::Vec3b hsvToBgr(cv::Vec3b hsv) {
  cv::Mat one(1, 1, CV_8UC3, cv::Scalar(hsv[0], hsv[1], hsv[2]));
  cv::Mat bgr;
  cv::cvtColor(one, bgr, cv::COLOR_HSV2BGR);
  return bgr.at<cv::Vec3b>(0, 0);
}

uchar clampLevel(int v) { return static_cast<uchar>(std::min(255, std::max(0, v))); }

cv::Vec3b withNoise(cv::Vec3b bgr, cv::RNG& rng, int amplitude) {
  cv::Vec3b out;
  for (int c = 0; c < 3; ++c) out[c] = clampLevel(bgr[c] + rng.uniform(-amplitude, amplitude + 1));
  return out;
}

// Paints every pixel of mask with colour plus per-channel noise.
void paint(cv::Mat& image, const cv::Mat& mask, cv::Vec3b hsv, cv::RNG& rng, int amplitude) {
  const cv::Vec3b bgr = hsvToBgr(hsv);
  for (int y = 0; y < image.rows; ++y) {
    for (int x = 0; x < image.cols; ++x) {
      if (mask.at<uchar>(y, x)) image.at<cv::Vec3b>(y, x) = withNoise(bgr, rng, amplitude);
    }
  }
}

}  // namespace

cv::Mat discMask(cv::Size size, const Disc& disc) {
  cv::Mat mask(size, CV_8UC1, cv::Scalar(0));
  cv::circle(mask, disc.centre, disc.radius, cv::Scalar(255), cv::FILLED, cv::LINE_8);
  return mask;
}

TuningPicture makeTuningPicture(cv::Size size) {
  TuningPicture picture;
  cv::RNG rng(20261220);
  picture.bgr.create(size, CV_8UC3);

  // Squares of 16 pixels in muted colours of every hue: saturation at most
  // 70, so no strongly coloured window takes them in.
  const int square = 16;
  for (int y0 = 0; y0 < size.height; y0 += square) {
    for (int x0 = 0; x0 < size.width; x0 += square) {
      const cv::Vec3b hsv(static_cast<uchar>(rng.uniform(0, 180)), static_cast<uchar>(rng.uniform(0, 71)),
                          static_cast<uchar>(rng.uniform(50, 201)));
      const cv::Vec3b bgr = hsvToBgr(hsv);
      for (int y = y0; y < std::min(y0 + square, size.height); ++y) {
        for (int x = x0; x < std::min(x0 + square, size.width); ++x) {
          picture.bgr.at<cv::Vec3b>(y, x) = withNoise(bgr, rng, 8);
        }
      }
    }
  }

  // Brown: the orange disc's hue at lower saturation, as bright and close enough
  // that a window must stop its saturation between the two.
  picture.brownSurface = cv::Rect(20, 340, 260, 120);
  cv::Mat brown(size, CV_8UC1, cv::Scalar(0));
  brown(picture.brownSurface).setTo(255);
  paint(picture.bgr, brown, cv::Vec3b(15, 165, 200), rng, 4);

  picture.discs = {
      {"orange", cv::Point(480, 240), 40, cv::Vec3b(15, 235, 230)},
      {"green", cv::Point(160, 120), 35, cv::Vec3b(60, 200, 180)},
      {"blue", cv::Point(330, 390), 35, cv::Vec3b(110, 210, 170)},
      {"red", cv::Point(450, 90), 40, cv::Vec3b(0, 215, 200)},
  };
  for (const Disc& disc : picture.discs) {
    const cv::Mat mask = discMask(size, disc);
    if (disc.name != "red") {
      paint(picture.bgr, mask, disc.hsv, rng, 6);
      continue;
    }
    // Red with a little more blue than green on most pixels, so that about
    // two thirds of the hues lie just below 180 and the rest just above 0.
    for (int y = 0; y < size.height; ++y) {
      for (int x = 0; x < size.width; ++x) {
        if (!mask.at<uchar>(y, x)) continue;
        const int tilt = rng.uniform(-16, 33);  // blue minus green
        const int base = 30 + rng.uniform(-4, 5);
        picture.bgr.at<cv::Vec3b>(y, x) = cv::Vec3b(clampLevel(base + std::max(tilt, 0)),
                                                    clampLevel(base + std::max(-tilt, 0)),
                                                    clampLevel(200 + rng.uniform(-8, 9)));
      }
    }
  }
  return picture;
}

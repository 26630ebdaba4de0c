/*
 * Supplies repeatable input images: frames decoded from a clip that an external program generates,
 * a copy of a frame with extra discs, and two-colour noise. Fixed coordinates and a fixed random
 * seed give the same drawn pixels on every run.
 */
#include "bench/baseline/sample_frames.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

const ColourWindow demoWindow = {8, 24, 150, 255, 120, 255};

namespace {

const cv::Scalar orange(0, 140, 255);  // the demo disc's blue, green, red

}  // namespace

std::vector<cv::Mat> demoClipFrames(const std::string& makeClipPath) {
  std::vector<cv::Mat> frames;
  char pattern[] = "/tmp/huepilot-frames-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return frames;
  // mkdtemp fills in the X characters in place, so the path is read after the call.
  const std::string dir = pattern, clip = dir + "/clip.avi";
  const std::string command = "'" + makeClipPath + "' '" + clip + "' >/dev/null";
  if (std::system(command.c_str()) == 0) {
    cv::VideoCapture capture(clip);
    cv::Mat frame;
    // The first frame only sizes the images; then five are dropped and the
    // sixth processed.
    for (int number = 1; capture.read(frame); ++number) {
      // Frame 1 needs its own test because 0 % 6 is also 0. The clone keeps later reads from
      // overwriting stored pixels.
      if (number > 1 && (number - 1) % 6 == 0) frames.push_back(frame.clone());
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return frames;
}

cv::Mat severalTargetsFrame(const cv::Mat& demoFrame) {
  cv::Mat frame = demoFrame.clone();
  // The first two discs overlap: their centres are about 54 pixels apart, their radii sum to 65.
  const struct {
    int x, y, r;
  } discs[] = {{80, 90, 40}, {130, 110, 25}, {560, 400, 50}, {300, 420, 12}, {600, 60, 30}, {200, 300, 18}};
  for (const auto& d : discs) cv::circle(frame, cv::Point(d.x, d.y), d.r, orange, cv::FILLED);
  return frame;
}

cv::Mat noiseFrame() {
  cv::Mat frame(480, 640, CV_8UC3);
  cv::RNG rng(4242);
  for (int y = 0; y < frame.rows; ++y) {
    for (int x = 0; x < frame.cols; ++x) {
      const bool on = rng.uniform(0, 2) == 1;
      frame.at<cv::Vec3b>(y, x) = on ? cv::Vec3b(0, 140, 255) : cv::Vec3b(128, 128, 128);
    }
  }
  return frame;
}

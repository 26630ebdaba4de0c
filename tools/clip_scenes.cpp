#include "clip_scenes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <opencv2/imgproc.hpp>

namespace {

const double pi = 3.14159265358979323846;
const cv::Point2d centre(320, 240);
const int discRadius = 18;
const cv::Scalar colours[] = {cv::Scalar(), cv::Scalar(0, 140, 255), cv::Scalar(255, 60, 40), cv::Scalar(40, 200, 40)};
// The hide scene: a disc circling at hideSpeed pixels a frame, under a bar
// over the top of its circle, as wide as the disc goes in 5, 4, 3, 2 and 1
// processed frames (six camera frames each), a lap each.
const double hideRadius = 170;
const double hideSpeed = 5;
const int lapFrames = static_cast<int>(std::ceil(2 * pi * hideRadius / hideSpeed));

cv::Rect hideBar(int n) {
  const int lap = std::min((n - 1) / lapFrames, 4);
  const int width = static_cast<int>(6 * hideSpeed) * (5 - lap);
  return cv::Rect(320 - width / 2, 0, width, 150);
}

// x along a line of length `span` from `from`, back and forth, `speed`
// pixels a frame, as a smooth (cosine) sweep so that the turns slow down.
double sweep(double from, double span, double speed, int n) {
  const double period = 2 * span / speed;
  return from + span * (1 - std::cos(2 * pi * n / period)) / 2;
}

void crossScene(int n, std::vector<SceneObject>& objects) {
  const double a = sweep(60, 520, 2.0, n), b = 640 - a;
  objects.push_back({1, 3, cv::Point2d(a, 120), false});
  objects.push_back({2, 3, cv::Point2d(b, 120 + 12 * std::sin(n / 30.0)), false});
  objects.push_back({3, 3, cv::Point2d(sweep(80, 480, 1.5, n), 360 - 8 * std::sin(n / 40.0)), false});
  objects.push_back({4, 3, cv::Point2d(560 - sweep(0, 480, 1.5, n), 360), false});
}

// The disc counts as hidden while less than half of it shows: its centre
// within the bar's columns.
void hideScene(int n, std::vector<SceneObject>& objects) {
  const double angle = pi / 2 + hideSpeed / hideRadius * (n - 1);  // from the bottom, clockwise on the screen
  const cv::Point2d at(centre.x + hideRadius * std::cos(angle), centre.y + hideRadius * std::sin(angle));
  const cv::Rect bar = hideBar(n);
  const bool hidden = at.y < bar.br().y - discRadius && at.x >= bar.x && at.x < bar.x + bar.width;
  objects.push_back({1, 1, at, hidden});
}

void coloursScene(int n, std::vector<SceneObject>& objects) {
  const double t = n * 0.02;
  objects.push_back({1, 1, centre + cv::Point2d(170 * std::cos(t), 150 * std::sin(t)), false});
  objects.push_back({2, 2, centre + cv::Point2d(150 * std::cos(-1.3 * t + 1), 120 * std::sin(-1.3 * t + 1)), false});
}

}  // namespace

bool knownScene(const std::string& name) { return name == "cross" || name == "hide" || name == "colours"; }

int sceneLength(const std::string& name) { return name == "hide" ? 5 * lapFrames : 1200; }

cv::Mat sceneFrame(const std::string& name, const cv::Mat& background, int n, double noise,
                   std::vector<SceneObject>& objects) {
  objects.clear();
  if (name == "cross") crossScene(n, objects);
  if (name == "hide") hideScene(n, objects);
  if (name == "colours") coloursScene(n, objects);
  cv::Mat frame = background.clone();
  for (const SceneObject& o : objects) {
    cv::circle(frame, cv::Point(cvRound(o.at.x), cvRound(o.at.y)), discRadius, colours[o.colour], cv::FILLED,
               cv::LINE_8);
  }
  if (name == "hide") cv::rectangle(frame, hideBar(n), cv::Scalar(128, 128, 128), cv::FILLED);
  cv::RNG rng(static_cast<uint64_t>(n) * 7919u + 17u);
  const int specks = static_cast<int>(noise * frame.total());
  for (int k = 0; k < specks; ++k) {
    frame.at<cv::Vec3b>(rng.uniform(0, frame.rows), rng.uniform(0, frame.cols)) =
        cv::Vec3b(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256));
  }
  return frame;
}

const char* sceneTruthHeader() { return "frame,object,colour,x,y,hidden\n"; }

std::string sceneTruthLine(int n, const SceneObject& o) {
  char line[128];
  std::snprintf(line, sizeof line, "%d,%d,%d,%.2f,%.2f,%d\n", n, o.object, o.colour, o.at.x, o.at.y, o.hidden ? 1 : 0);
  return line;
}

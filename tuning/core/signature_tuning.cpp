#include "tuning/core/signature_tuning.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include <opencv2/imgproc.hpp>

namespace {

// A channel's values as a run of positions on a line (saturation, value)
// or on the hue circle: length values from start on.
struct ChannelRun {
  int start;
  int length;
};

int circularDistance(int from, int to) { return ((to - from) % hueLevels + hueLevels) % hueLevels; }

ChannelRun hueRun(const ColourWindow& w) {
  const int low = static_cast<int>(std::min(w.hMin, highestHueBound));
  const int high = static_cast<int>(std::min(w.hMax, static_cast<unsigned int>(hueLevels - 1)));
  if (low <= high) return {low, high - low + 1};
  if (!w.hueWrap) return {0, 0};
  return {low % hueLevels, (hueLevels - low) + high + 1};
}

ChannelRun lineRun(unsigned int low, unsigned int high) {
  const unsigned int top = std::min(high, highestChannelBound);
  if (low > top) return {0, 0};
  return {static_cast<int>(low), static_cast<int>(top - low) + 1};
}

void setHue(ColourWindow& w, ChannelRun run) {
  if (run.length >= hueLevels) {
    w.hMin = 0;
    w.hMax = highestHueBound;
    return;
  }
  const int end = run.start + run.length - 1;
  w.hMin = static_cast<unsigned int>(run.start);
  w.hMax = static_cast<unsigned int>(end % hueLevels);
  if (end >= hueLevels) w.hueWrap = true;
}

// The shortest run holding a and b: from a's start or from b's.
ChannelRun coveringRun(ChannelRun a, ChannelRun b, bool circle) {
  if (!circle) {
    const int start = std::min(a.start, b.start);
    return {start, std::max(a.start + a.length, b.start + b.length) - start};
  }
  const int fromA = std::max(a.length, circularDistance(a.start, b.start) + b.length);
  const int fromB = std::max(b.length, circularDistance(b.start, a.start) + a.length);
  if (fromA <= fromB) return {a.start, std::min(fromA, hueLevels)};
  return {b.start, std::min(fromB, hueLevels)};
}

// The longest run of window's positions that cut holds none of; its length
// 0 when cut holds them all.
ChannelRun longestOutside(ChannelRun window, ChannelRun cut, bool circle) {
  ChannelRun best = {window.start, 0};
  int runStart = 0, runLength = 0;
  for (int i = 0; i < window.length; ++i) {
    const int position = circle ? (window.start + i) % hueLevels : window.start + i;
    const int intoCut = circle ? circularDistance(cut.start, position) : position - cut.start;
    const bool inCut = intoCut >= 0 && intoCut < cut.length;
    if (inCut) {
      runLength = 0;
      continue;
    }
    if (runLength == 0) runStart = position;
    if (++runLength > best.length) best = {runStart, runLength};
  }
  return best;
}

}  // namespace

ColourWindow windowAddingRegion(const ColourWindow& window, const ColourWindow& regionWindow) {
  const ChannelRun hue = hueRun(window);
  const ChannelRun saturation = lineRun(window.sMin, window.sMax);
  const ChannelRun value = lineRun(window.vMin, window.vMax);
  if (hue.length == 0 || saturation.length == 0 || value.length == 0) return regionWindow;
  ColourWindow added = window;
  added.hueWrap = window.hueWrap || regionWindow.hueWrap;
  setHue(added, coveringRun(hue, hueRun(regionWindow), true));
  const ChannelRun s = coveringRun(saturation, lineRun(regionWindow.sMin, regionWindow.sMax), false);
  const ChannelRun v = coveringRun(value, lineRun(regionWindow.vMin, regionWindow.vMax), false);
  added.sMin = static_cast<unsigned int>(s.start);
  added.sMax = static_cast<unsigned int>(s.start + s.length - 1);
  added.vMin = static_cast<unsigned int>(v.start);
  added.vMax = static_cast<unsigned int>(v.start + v.length - 1);
  return added;
}

bool windowWithoutRegion(ColourWindow& window, const ColourWindow& regionWindow) {
  const ChannelRun own[3] = {hueRun(window), lineRun(window.sMin, window.sMax), lineRun(window.vMin, window.vMax)};
  const ChannelRun cut[3] = {hueRun(regionWindow), lineRun(regionWindow.sMin, regionWindow.sMax),
                             lineRun(regionWindow.vMin, regionWindow.vMax)};
  int bestChannel = -1;
  double bestShare = 0;
  ChannelRun bestRun = {0, 0};
  for (int channel = 0; channel < 3; ++channel) {
    if (own[channel].length == 0) continue;
    const ChannelRun kept = longestOutside(own[channel], cut[channel], channel == 0);
    const double share = static_cast<double>(kept.length) / own[channel].length;
    if (kept.length > 0 && share > bestShare) {
      bestChannel = channel;
      bestShare = share;
      bestRun = kept;
    }
  }
  if (bestChannel < 0) return false;
  const unsigned int low = static_cast<unsigned int>(bestRun.start);
  const unsigned int high = static_cast<unsigned int>(bestRun.start + bestRun.length - 1);
  if (bestChannel == 0) {
    setHue(window, bestRun);
  } else if (bestChannel == 1) {
    window.sMin = low;
    window.sMax = high;
  } else {
    window.vMin = low;
    window.vMax = high;
  }
  return true;
}

cv::Vec3b windowMiddleColour(const ColourWindow& window) {
  const ChannelRun hue = hueRun(window);
  const ChannelRun saturation = lineRun(window.sMin, window.sMax);
  const ChannelRun value = lineRun(window.vMin, window.vMax);
  if (hue.length == 0 || saturation.length == 0 || value.length == 0) return cv::Vec3b(0, 0, 0);
  const cv::Vec3b hsv(static_cast<uchar>((hue.start + (hue.length - 1) / 2) % hueLevels),
                      static_cast<uchar>(saturation.start + (saturation.length - 1) / 2),
                      static_cast<uchar>(value.start + (value.length - 1) / 2));
  cv::Mat one(1, 1, CV_8UC3, cv::Scalar(hsv[0], hsv[1], hsv[2])), bgr;
  cv::cvtColor(one, bgr, cv::COLOR_HSV2BGR);
  return bgr.at<cv::Vec3b>(0, 0);
}

namespace {

// A colour code's mark, in white: its box, an arrow from its centroid along
// its angle (counter-clockwise on screen, so up for 90), and its ID, number
// in octal and angle above the box.
void drawCodeMark(cv::Mat& overlay, const TargetReport& code) {
  const cv::Scalar white(255, 255, 255);
  cv::rectangle(overlay, cv::Point(code.minx - 5, code.miny - 5), cv::Point(code.maxx + 5, code.maxy + 5), white, 2,
                cv::LINE_8);
  const double length = 0.5 * std::max(code.maxx - code.minx, code.maxy - code.miny) + 5;
  const double angle = code.codeAngle * CV_PI / 180;
  const cv::Point from(cvRound(code.centroid.x), cvRound(code.centroid.y));
  const cv::Point to(cvRound(code.centroid.x + length * std::cos(angle)), cvRound(code.centroid.y - length * std::sin(angle)));
  cv::arrowedLine(overlay, from, to, white, 2, cv::LINE_AA, 0, 0.2);
  char octal[16];
  std::snprintf(octal, sizeof octal, "%o", static_cast<unsigned int>(code.code));
  cv::putText(overlay, std::to_string(code.id) + " code " + octal + " angle " + std::to_string(code.codeAngle),
              cv::Point(code.minx - 5, code.miny - 9), cv::FONT_HERSHEY_SIMPLEX, 0.5, white, 2, cv::LINE_AA);
}

}  // namespace

void drawTargetMarks(cv::Mat& overlay, const std::vector<TargetReport>& targets,
                     const std::vector<ColourWindow>& windows) {
  for (const TargetReport& target : targets) {
    if (target.lost == 0 && target.code != 0) {
      drawCodeMark(overlay, target);
      continue;
    }
    if (target.lost != 0 || target.signature < 1 || target.signature > static_cast<int>(windows.size())) continue;
    const cv::Vec3b c = windowMiddleColour(windows[static_cast<std::size_t>(target.signature) - 1]);
    const cv::Scalar colour(c[0], c[1], c[2]);
    cv::rectangle(overlay, cv::Point(target.minx - 5, target.miny - 5), cv::Point(target.maxx + 5, target.maxy + 5),
                  colour, 2, cv::LINE_8);
    cv::putText(overlay, std::to_string(target.id), cv::Point(target.minx - 5, target.miny - 9),
                cv::FONT_HERSHEY_SIMPLEX, 0.5, colour, 2, cv::LINE_AA);
  }
}

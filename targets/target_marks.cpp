/*
 * Draws boxes, labels and arrows for the targets seen in a frame straight onto the caller's
 * picture. drawTargetMarks sends a report with a non-zero code to drawCodeMark, and draws the
 * others in the colour windowMiddleColour derives from their signature's window. Lost targets
 * leave no mark.
 */
#include "targets/target_marks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include <opencv2/imgproc.hpp>

cv::Vec3b windowMiddleColour(const ColourWindow& window) {
  const ChannelRun hue = hueRun(window);
  const ChannelRun saturation = lineRun(window.sMin, window.sMax);
  const ChannelRun value = lineRun(window.vMin, window.vMax);
  if (hue.length == 0 || saturation.length == 0 || value.length == 0) return cv::Vec3b(0, 0, 0);
  // A hue run may pass the top of the scale, hence the modulo: with hueLevels at 180, start 170
  // and length 21 give 180, so hue 0.
  const cv::Vec3b hsv(static_cast<uchar>((hue.start + (hue.length - 1) / 2) % hueLevels),
                      static_cast<uchar>(saturation.start + (saturation.length - 1) / 2),
                      static_cast<uchar>(value.start + (value.length - 1) / 2));
  // cvtColor works on images, so the single colour goes through a 1x1 one.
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
  // Half the longer side plus the box's margin: a 40 by 20 extent gives 25 pixels.
  const double length = 0.5 * std::max(code.maxx - code.minx, code.maxy - code.miny) + 5;
  const double angle = code.codeAngle * CV_PI / 180;
  const cv::Point from(cvRound(code.centroid.x), cvRound(code.centroid.y));
  // Picture rows grow downward, so the sine is subtracted.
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
    // Codes are handled first because their signature holds the code's number, which is no index
    // into windows.
    if (target.lost == 0 && target.code != 0) {
      drawCodeMark(overlay, target);
      continue;
    }
    // Signatures count from 1, so with two windows only 1 and 2 have a colour to draw in.
    if (target.lost != 0 || target.signature < 1 || target.signature > static_cast<int>(windows.size())) continue;
    const cv::Vec3b c = windowMiddleColour(windows[static_cast<std::size_t>(target.signature) - 1]);
    const cv::Scalar colour(c[0], c[1], c[2]);
    cv::rectangle(overlay, cv::Point(target.minx - 5, target.miny - 5), cv::Point(target.maxx + 5, target.maxy + 5),
                  colour, 2, cv::LINE_8);
    cv::putText(overlay, std::to_string(target.id), cv::Point(target.minx - 5, target.miny - 9),
                cv::FONT_HERSHEY_SIMPLEX, 0.5, colour, 2, cv::LINE_AA);
  }
}

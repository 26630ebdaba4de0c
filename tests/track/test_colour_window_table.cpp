// The colour window's table against OpenCV's HSV conversion followed by the
// window's mask, on an image holding every colour once and on a view into a
// larger frame, for windows at the ends of every channel's range, plain and
// wrapped round the hue circle.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "track/colour_window_table.h"
#include "track/frame_pipeline.h"

namespace {

cv::Mat hsvWindowMask(const cv::Mat& frame, const ColourWindow& window) {
  cv::Mat hsv, mask;
  cv::cvtColor(frame, hsv, cv::COLOR_BGR2HSV);
  colourWindowMask(hsv, window, mask);
  return mask;
}

ColourWindow wrapped(ColourWindow w) {
  w.hueWrap = true;
  return w;
}

TEST(ColourWindowTable, GivesTheWindowsMaskForEveryColour) {
  // 4096 x 4096 pixels: every blue-green-red colour once.
  cv::Mat everyColour(4096, 4096, CV_8UC3);
  for (int i = 0; i < (1 << 24); ++i) {
    everyColour.at<cv::Vec3b>(i / 4096, i % 4096) = cv::Vec3b(i & 255, (i >> 8) & 255, i >> 16);
  }
  struct Window {
    const char* name;
    ColourWindow window;
  };
  const Window windows[] = {
      {"demo", {8, 24, 150, 255, 120, 255}},
      {"everything (-1 upper bounds)", {0, 0xFFFFFFFFu, 0, 0xFFFFFFFFu, 0, 0xFFFFFFFFu}},
      {"nothing (lower bound above upper)", {30, 10, 0, 255, 0, 255}},
      {"single values at the top of each range", {180, 180, 255, 255, 255, 255}},
      {"zeros", {0, 0, 0, 0, 0, 0}},
      {"-1 as a lower bound lets nothing through", {0xFFFFFFFFu, 0xFFFFFFFFu, 0, 255, 0, 255}},
      {"red wrapped across 0/180", wrapped({170, 10, 100, 255, 80, 255})},
  };
  for (const Window& w : windows) {
    SCOPED_TRACE(w.name);
    ColourWindowTable table;
    buildColourWindowTable(table, w.window);
    cv::Mat mask;
    colourWindowTableMask(everyColour, table, mask);
    ASSERT_EQ(cv::countNonZero(mask != hsvWindowMask(everyColour, w.window)), 0);
  }
}

TEST(ColourWindowTable, ReadsViewsAndIsKeptPerWindow) {
  cv::Mat frame(120, 160, CV_8UC3);
  cv::RNG rng(8);
  rng.fill(frame, cv::RNG::UNIFORM, 0, 256);
  const cv::Mat view = frame(cv::Rect(7, 5, 99, 61));
  const ColourWindow window = {0, 90, 40, 255, 40, 255};
  const ColourWindowTable& table = colourWindowTableFor(window);
  cv::Mat mask;
  colourWindowTableMask(view, table, mask);
  EXPECT_EQ(cv::countNonZero(mask != hsvWindowMask(view, window)), 0);
  // Another window rebuilds the table, the wrap flag included.
  const ColourWindow wrappedWindow = wrapped({170, 10, 40, 255, 40, 255});
  colourWindowTableMask(view, colourWindowTableFor(wrappedWindow), mask);
  EXPECT_EQ(cv::countNonZero(mask != hsvWindowMask(view, wrappedWindow)), 0);
  EXPECT_TRUE(colourWindowTableFor(wrappedWindow).window.hueWrap);
}

}  // namespace

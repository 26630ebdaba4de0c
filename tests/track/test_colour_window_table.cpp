// The colour window's table against OpenCV's HSV conversion followed by the
// window's mask, on an image holding every colour once and on a view into a
// larger frame, for windows at the ends of every channel's range, plain and
// wrapped round the hue circle; and the properties of OpenCV's conversion
// that let small tables give its answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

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

// 4096 x 4096 pixels: every blue-green-red colour once, and its HSV.
struct EveryColour {
  cv::Mat bgr, hsv;
};
const EveryColour& everyColour() {
  static const EveryColour e = [] {
    EveryColour e;
    e.bgr.create(4096, 4096, CV_8UC3);
    for (int i = 0; i < (1 << 24); ++i) {
      e.bgr.at<cv::Vec3b>(i / 4096, i % 4096) = cv::Vec3b(i & 255, (i >> 8) & 255, i >> 16);
    }
    cv::cvtColor(e.bgr, e.hsv, cv::COLOR_BGR2HSV);
    return e;
  }();
  return e;
}

// What the small tables rest on, asked of OpenCV on every colour: with v
// the largest channel and d = v - smallest, saturation is a function of
// (v, d) that does not fall as d grows, and hue a function of (d, n), with
// n = g - b when r is largest (ties first to r, then to g), b - r + 2d when
// g is, r - g + 4d when b is, that does not fall as n grows once the hues
// below n = 0 are counted from -180 (the circle's cut).
TEST(ColourWindowTable, OpenCvsSaturationAndHueDependOnlyOnWhatTheTablesIndex) {
  const EveryColour& e = everyColour();
  std::vector<int> saturation(256 * 256, -1), hue(256 * 1536, -1000);
  for (int i = 0; i < (1 << 24); ++i) {
    const cv::Vec3b c = e.bgr.at<cv::Vec3b>(i / 4096, i % 4096), hsv = e.hsv.at<cv::Vec3b>(i / 4096, i % 4096);
    const int b = c[0], g = c[1], r = c[2];
    const int v = std::max({b, g, r}), d = v - std::min({b, g, r});
    const int n = r == v ? g - b : (g == v ? b - r + 2 * d : r - g + 4 * d);
    ASSERT_EQ(hsv[2], v);
    int& s = saturation[v * 256 + d];
    if (s < 0) s = hsv[1];
    ASSERT_EQ(hsv[1], s) << "saturation of b g r " << b << " " << g << " " << r;
    // Unwrapped: the negative numbers' hues lie below 0.
    const int h = n < 0 && hsv[0] > 0 ? hsv[0] - 180 : hsv[0];
    int& known = hue[d * 1536 + n + d];
    if (known == -1000) known = h;
    ASSERT_EQ(h, known) << "hue of b g r " << b << " " << g << " " << r;
  }
  for (int v = 0; v < 256; ++v) {
    for (int d = 1; d <= v; ++d) ASSERT_LE(saturation[v * 256 + d - 1], saturation[v * 256 + d]) << v << " " << d;
  }
  for (int d = 0; d < 256; ++d) {
    int last = -1000;
    for (int x = 0; x <= 6 * d; ++x) {
      const int h = hue[d * 1536 + x];
      if (h == -1000) continue;  // no colour has that n (n = 5d, or n = -d with d = 0)
      ASSERT_LE(last, h) << d << " " << x - d;
      last = h;
    }
  }
}

TEST(ColourWindowTable, GivesTheWindowsMaskForEveryColour) {
  const EveryColour& e = everyColour();
  struct Window {
    const char* name;
    ColourWindow window;
  };
  const Window windows[] = {
      {"demo", {8, 24, 150, 255, 120, 255}},
      {"tuning's wide window", {0, 90, 40, 255, 40, 255}},
      {"everything (-1 upper bounds)", {0, 0xFFFFFFFFu, 0, 0xFFFFFFFFu, 0, 0xFFFFFFFFu}},
      {"nothing (lower bound above upper)", {30, 10, 0, 255, 0, 255}},
      {"single values at the top of each range", {180, 180, 255, 255, 255, 255}},
      {"zeros", {0, 0, 0, 0, 0, 0}},
      {"-1 as a lower bound lets nothing through", {0xFFFFFFFFu, 0xFFFFFFFFu, 0, 255, 0, 255}},
      {"one inside each end of saturation and value", {0, 179, 1, 254, 1, 254}},
      {"hues 179 to 181", {179, 181, 0, 255, 0, 255}},
      {"saturation from 256: nothing", {0, 180, 256, 300, 0, 255}},
      {"value 256 to -1: nothing", {0, 180, 0, 255, 256, 0xFFFFFFFFu}},
      {"grey: saturation at most 10", {0, 180, 0, 10, 0, 255}},
      {"hues 20 to 160: red's two ends", {20, 160, 30, 255, 30, 255}},
      {"red wrapped across 0/180", wrapped({170, 10, 100, 255, 80, 255})},
      {"wrapped, all but hues 141 to 159", wrapped({160, 140, 0, 255, 0, 255})},
      {"wrapped, hue >= 1 or <= 0: every hue", wrapped({1, 0, 0, 255, 0, 255})},
      {"wrapped with hMin above 255: hue <= 20 alone", wrapped({300, 20, 50, 255, 50, 255})},
      {"wrapped with an empty saturation window", wrapped({170, 10, 200, 100, 0, 255})},
      {"wrapped with bounds above 255", wrapped({175, 5, 0, 0xFFFFFFFFu, 100, 1000})},
      {"wrapped flag on a plain window", wrapped({90, 0xFFFFFFFFu, 0, 0xFFFFFFFFu, 0, 0xFFFFFFFFu})},
  };
  for (const Window& w : windows) {
    SCOPED_TRACE(w.name);
    ColourWindowTable table;
    buildColourWindowTable(table, w.window);
    EXPECT_TRUE(table.exact);  // answered by the intervals, not by the slow way round
    cv::Mat mask, expected;
    colourWindowTableMask(e.bgr, table, mask);
    colourWindowMask(e.hsv, w.window, expected);
    ASSERT_EQ(cv::countNonZero(mask != expected), 0);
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

// The copy made on the way, and the way round through cvtColor that a
// window would take if its pass sets were not intervals.
TEST(ColourWindowTable, CopiesTheFrameOnTheWayAndFallsBackToTheSameMask) {
  cv::Mat frame(120, 160, CV_8UC3);
  cv::RNG rng(9);
  rng.fill(frame, cv::RNG::UNIFORM, 0, 256);
  const cv::Mat view = frame(cv::Rect(3, 2, 101, 77));
  const ColourWindow window = wrapped({170, 10, 60, 255, 60, 255});
  ColourWindowTable table;
  buildColourWindowTable(table, window);
  const cv::Mat expected = hsvWindowMask(view, window);
  for (bool exact : {true, false}) {
    SCOPED_TRACE(exact ? "intervals" : "cvtColor");
    table.exact = exact;
    cv::Mat mask, copy(77, 101, CV_8UC3, cv::Scalar::all(7));
    colourWindowTableMask(view, table, mask, &copy);
    EXPECT_EQ(cv::countNonZero(mask != expected), 0);
    EXPECT_EQ(cv::norm(copy, view, cv::NORM_INF), 0);
  }
  // The frame as its own copy: left as it is.
  cv::Mat same = frame.clone(), mask;
  colourWindowTableMask(same, table, mask, &same);
  EXPECT_EQ(cv::norm(same, frame, cv::NORM_INF), 0);
  EXPECT_EQ(cv::countNonZero(mask != hsvWindowMask(frame, window)), 0);
}

}  // namespace

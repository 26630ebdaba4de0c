// The colour window's mask: the plain window, and with hueWrap a hue window
// round the circle (hue >= hMin or hue <= hMax), on every 8-bit hue.
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "track/frame_pipeline.h"

namespace {

// Saturations and values on both sides of the bounds the cases use.
const int levels[] = {0, 99, 100, 101, 200, 201, 254, 255};

// An HSV image whose rows pair a saturation with a value and whose columns
// run through every hue 0 to 255, then three more, so a row is no whole
// number of 16-pixel vectors.
cv::Mat everyHue() {
  const int extraHues[] = {170, 10, 0};
  cv::Mat hsv(64, 259, CV_8UC3);
  int row = 0;
  for (int s : levels) {
    for (int v : levels) {
      for (int x = 0; x < hsv.cols; ++x) {
        const int h = x < 256 ? x : extraHues[x - 256];
        hsv.at<cv::Vec3b>(row, x) = cv::Vec3b(h, s, v);
      }
      ++row;
    }
  }
  return hsv;
}

// The rule, channel by channel, with the bounds as the unsigned values
// they are: -1 (4294967295) is no upper limit and an empty lower bound.
bool inside(const cv::Vec3b& p, const ColourWindow& w) {
  const unsigned int h = p[0], s = p[1], v = p[2];
  const bool hue = (w.hueWrap && w.hMin > w.hMax) ? (h >= w.hMin || h <= w.hMax) : (h >= w.hMin && h <= w.hMax);
  return hue && s >= w.sMin && s <= w.sMax && v >= w.vMin && v <= w.vMax;
}

struct WindowCase {
  const char* name;
  ColourWindow window;
};

ColourWindow wrapped(unsigned int hMin, unsigned int hMax, unsigned int sMin, unsigned int sMax, unsigned int vMin,
                     unsigned int vMax) {
  ColourWindow w = {hMin, hMax, sMin, sMax, vMin, vMax};
  w.hueWrap = true;
  return w;
}

const WindowCase windowCases[] = {
    {"red across 0/180", wrapped(170, 10, 100, 200, 100, 255)},
    {"hue 179 or 0", wrapped(179, 0, 0, 255, 0, 255)},
    {"hMin just above hMax: every hue", wrapped(100, 99, 101, 254, 0, 200)},
    {"hMin 255", wrapped(255, 0, 0, 255, 0, 255)},
    {"hMin past 8 bits: only hue <= hMax", wrapped(256, 10, 100, 255, 0, 255)},
    {"hMin -1, hMax past 8 bits: every hue", wrapped(4294967295u, 300, 100, 255, 0, 255)},
    {"no upper limits", wrapped(170, 10, 100, 4294967295u, 201, 4294967295u)},
    {"saturation window empty", wrapped(170, 10, 201, 200, 0, 255)},
    {"saturation lower bound past 8 bits", wrapped(170, 10, 300, 4294967295u, 0, 255)},
    {"value lower bound -1", wrapped(170, 10, 0, 255, 4294967295u, 4294967295u)},
    {"plain window with hue wrap", wrapped(10, 20, 100, 200, 100, 255)},
    {"equal hue bounds with hue wrap", wrapped(15, 15, 0, 255, 0, 255)},
    {"without hue wrap, hMin above hMax: nothing", {170, 10, 100, 200, 100, 255}},
    {"without hue wrap, plain", {10, 20, 100, 200, 100, 255}},
    {"without hue wrap, no upper limits", {170, 4294967295u, 100, 4294967295u, 0, 4294967295u}},
};

void expectMask(const cv::Mat& hsv, const cv::Mat& mask, const ColourWindow& window) {
  ASSERT_EQ(mask.size(), hsv.size());
  ASSERT_EQ(mask.type(), CV_8UC1);
  int wrong = 0;
  for (int y = 0; y < hsv.rows; ++y) {
    for (int x = 0; x < hsv.cols; ++x) {
      const cv::Vec3b p = hsv.at<cv::Vec3b>(y, x);
      const int expected = inside(p, window) ? 255 : 0;
      if (mask.at<uchar>(y, x) != expected && ++wrong <= 5) {
        ADD_FAILURE() << "hsv (" << int(p[0]) << ", " << int(p[1]) << ", " << int(p[2]) << "): mask "
                      << int(mask.at<uchar>(y, x)) << ", expected " << expected;
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST(ColourWindow, FixtureHoldsEveryHueWithEdgesOfTheBounds) {
  const cv::Mat hsv = everyHue();
  std::vector<bool> seen(256, false);
  for (int x = 0; x < hsv.cols; ++x) seen[hsv.at<cv::Vec3b>(0, x)[0]] = true;
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 256);
  EXPECT_NE(hsv.cols % 16, 0);
  EXPECT_TRUE(hsv.isContinuous());
}

TEST(ColourWindow, MaskFollowsTheRuleOnEveryHue) {
  const cv::Mat hsv = everyHue();
  for (const WindowCase& c : windowCases) {
    SCOPED_TRACE(c.name);
    cv::Mat mask;
    colourWindowMask(hsv, c.window, mask);
    expectMask(hsv, mask, c.window);
  }
}

// The pixels of everyHue laid out in rows of width, as a view into a larger
// image, so the rows are not one continuous run.
cv::Mat viewWithGaps(int width) {
  const cv::Mat whole = everyHue();
  const int count = static_cast<int>(whole.total());
  const int rows = (count + width - 1) / width;
  cv::Mat padded(rows + 2, width + 7, CV_8UC3, cv::Scalar(0, 0, 0));
  cv::Mat view = padded(cv::Rect(3, 1, width, rows));
  for (int i = 0; i < rows * width; ++i) {
    const int k = i % count;  // the last row is topped up from the start
    view.at<cv::Vec3b>(i / width, i % width) = whole.at<cv::Vec3b>(k / whole.cols, k % whole.cols);
  }
  return view;
}

TEST(ColourWindow, RowsWithGapsAndAnExistingMaskAreKept) {
  // Views into larger images: neither the image nor the mask is one
  // continuous run of pixels, and the mask is written where it lies. Rows
  // of 259 pixels end 3 pixels past their last whole 16-pixel vector; rows
  // of 15 hold no whole vector, so each of their pixels is tested alone.
  for (int width : {259, 15}) {
    const cv::Mat hsv = viewWithGaps(width);
    ASSERT_FALSE(hsv.isContinuous());
    for (const WindowCase& c : windowCases) {
      SCOPED_TRACE(testing::Message() << c.name << ", rows of " << width);
      cv::Mat maskStore(hsv.rows + 4, hsv.cols + 5, CV_8UC1, cv::Scalar(77));
      cv::Mat mask = maskStore(cv::Rect(2, 2, hsv.cols, hsv.rows));
      const uchar* before = mask.data;
      colourWindowMask(hsv, c.window, mask);
      EXPECT_EQ(mask.data, before);
      expectMask(hsv, mask, c.window);
      EXPECT_EQ(maskStore.at<uchar>(0, 0), 77);
      EXPECT_EQ(maskStore.at<uchar>(maskStore.rows - 1, maskStore.cols - 1), 77);
    }
  }
}

// The window's texts: the start-up lines, and the bounds as the command
// line gives them, unsigned (-1 is 4294967295), --hue-wrap first when set.
TEST(ColourWindowTexts, StartUpLinesAndArguments) {
  const ColourWindow plain = {4, 26, 172, 255, 160, 4294967295u};
  std::ostringstream lines;
  reportColourWindow(lines, plain);
  EXPECT_EQ(lines.str(), "hMin: 4, hMax: 26\nsMin: 172, sMax: 255\nvMin: 160, vMax: 4294967295\n");
  EXPECT_EQ(colourWindowNumbers(plain), "4 26 172 255 160 4294967295");
  EXPECT_EQ(colourWindowArguments(plain), "4 26 172 255 160 4294967295");

  const ColourWindow wrapped = {170, 8, 0, 255, 0, 255, true};
  EXPECT_EQ(colourWindowNumbers(wrapped), "170 8 0 255 0 255");
  EXPECT_EQ(colourWindowArguments(wrapped), "--hue-wrap 170 8 0 255 0 255");
  EXPECT_STREQ(colourWindowBoundNames(), "hMin hMax sMin sMax vMin vMax");
}

}  // namespace

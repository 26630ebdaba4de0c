// The binary 7x7 median against OpenCV's median filter, bit for bit, on
// masks of every kind and size, in place and on views into larger images.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "support/blob_images.h"
#include "track/mask_median.h"

namespace {

cv::Mat opencvMedian(const cv::Mat& mask) {
  cv::Mat out;
  cv::medianBlur(mask, out, 7);
  return out;
}

testing::AssertionResult sameMask(const cv::Mat& actual, const cv::Mat& expected) {
  if (actual.size() != expected.size() || actual.type() != expected.type()) {
    return testing::AssertionFailure() << "size or type differs";
  }
  for (int y = 0; y < expected.rows; ++y) {
    for (int x = 0; x < expected.cols; ++x) {
      if (actual.at<uchar>(y, x) != expected.at<uchar>(y, x)) {
        return testing::AssertionFailure() << "first difference at (" << x << ", " << y << "): "
                                           << int(actual.at<uchar>(y, x)) << " instead of "
                                           << int(expected.at<uchar>(y, x));
      }
    }
  }
  return testing::AssertionSuccess();
}

// A mask of one kind; every pixel 0 or 255.
cv::Mat generate(std::mt19937& rng, cv::Size size, int kind, std::string& name) {
  cv::Mat mask(size, CV_8UC1, cv::Scalar(0));
  auto uniform = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  std::ostringstream desc;
  switch (kind) {
    case 0: {  // noise at a density around the majority and away from it
      const double densities[] = {0.05, 0.3, 0.45, 0.5, 0.51, 0.55, 0.7, 0.95};
      const double p = densities[uniform(0, 7)];
      desc << "noise p=" << p;
      std::bernoulli_distribution on(p);
      for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x) mask.at<uchar>(y, x) = on(rng) ? 255 : 0;
      break;
    }
    case 1: {  // discs, centres anywhere (so borders cut them), some huge
      const int discs = uniform(1, 8);
      desc << "discs n=" << discs;
      for (int i = 0; i < discs; ++i) {
        const cv::Point at(uniform(-10, size.width + 10), uniform(-10, size.height + 10));
        cv::circle(mask, at, uniform(0, std::max(size.width, size.height)), cv::Scalar(i % 3 ? 255 : 0), cv::FILLED);
      }
      break;
    }
    case 2: {  // checkerboards of square cells, which flip the vote everywhere
      const int cell = uniform(1, 5);
      desc << "checkerboard cell=" << cell;
      for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x) mask.at<uchar>(y, x) = ((x / cell + y / cell) % 2) ? 255 : 0;
      break;
    }
    case 3: {  // stripes whose share of the window sits at the majority
      const int period = uniform(2, 9), on = uniform(1, period - 1), vertical = uniform(0, 1);
      desc << "stripes period=" << period << " on=" << on << (vertical ? " vertical" : " horizontal");
      for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x) mask.at<uchar>(y, x) = ((vertical ? x : y) % period < on) ? 255 : 0;
      break;
    }
    default: {  // all background or all foreground
      const bool full = uniform(0, 1);
      desc << (full ? "all foreground" : "all background");
      mask.setTo(full ? 255 : 0);
      break;
    }
  }
  name = desc.str();
  return mask;
}

cv::Size pickSize(std::mt19937& rng, int index) {
  static const cv::Size fixed[] = {{1, 1},   {1, 7},   {7, 1},   {2, 3},    {3, 2},   {6, 6},   {7, 7},
                                   {8, 8},   {13, 5},  {15, 17}, {16, 16},  {17, 1},  {31, 33}, {100, 3},
                                   {3, 100}, {640, 480}, {641, 479}, {1280, 720}, {1279, 721}};
  const int fixedCount = sizeof(fixed) / sizeof(fixed[0]);
  if (index < fixedCount * 5) return fixed[index / 5];
  auto uniform = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  return uniform(0, 3) == 0 ? cv::Size(uniform(1, 12), uniform(1, 12)) : cv::Size(uniform(1, 200), uniform(1, 150));
}

TEST(BinaryMaskMedian, EqualsOpenCVsMedianOnEveryKindAndSizeOfMask) {
  std::mt19937 rng(7u);
  const int caseCount = 400;
  for (int index = 0; index < caseCount; ++index) {
    const cv::Size size = pickSize(rng, index);
    std::string name;
    const cv::Mat mask = generate(rng, size, index % 5, name);
    SCOPED_TRACE(testing::Message() << "case " << index << ": " << size.width << "x" << size.height << " " << name);
    const cv::Mat expected = opencvMedian(mask);

    cv::Mat out;
    binaryMaskMedian7(mask, out);
    ASSERT_TRUE(sameMask(out, expected));

    // In place, as the frame loop calls it.
    cv::Mat inPlace = mask.clone();
    binaryMaskMedian7(inPlace, inPlace);
    ASSERT_TRUE(sameMask(inPlace, expected));
  }
}

TEST(BinaryMaskMedian, ViewsReadOnlyTheirOwnPixels) {
  // A view into a larger image whose surroundings are foreground: the border
  // is the view's own edge, replicated, as OpenCV's filter takes it.
  std::mt19937 rng(11u);
  for (int i = 0; i < 20; ++i) {
    cv::Mat big(60, 70, CV_8UC1, cv::Scalar(255));
    const cv::Rect area(3 + i % 5, 2 + i % 7, 20 + i, 30 - i);
    std::string name;
    generate(rng, area.size(), i % 4, name).copyTo(big(area));
    SCOPED_TRACE(name);
    const cv::Mat view = big(area);
    const cv::Mat expected = opencvMedian(view.clone());
    cv::Mat out;
    binaryMaskMedian7(view, out);
    ASSERT_TRUE(sameMask(out, expected));
    cv::Mat before = big.clone();
    cv::Mat target = big(area);
    binaryMaskMedian7(target, target);
    ASSERT_TRUE(sameMask(target, expected));
    before(area).setTo(0);
    cv::Mat after = big.clone();
    after(area).setTo(0);
    EXPECT_EQ(cv::countNonZero(after != before), 0) << "wrote outside the view";
  }
}

TEST(BinaryMaskMedian, TwentyFiveOfFortyNineIsTheMajority) {
  // The centre of a 7x7 mask (its window has no border pixels) with exactly
  // 24 and 25 foreground pixels.
  for (int on : {24, 25}) {
    cv::Mat mask(7, 7, CV_8UC1, cv::Scalar(0));
    for (int i = 0; i < on; ++i) mask.at<uchar>(i / 7, i % 7) = 255;
    cv::Mat out;
    binaryMaskMedian7(mask, out);
    EXPECT_EQ(out.at<uchar>(3, 3), on >= 25 ? 255 : 0) << on;
  }
}

// Masks of the shapes the median decides without a vote or skips: sparse
// noise (rows whose windows cannot hold 25 set pixels), frame-filling 255s
// with holes (runs that stay 255), bands of rows a few rows apart, and
// features one pixel wide, at the edges too (the replicated border counts
// an edge column up to four times), at widths round the 32-column steps.
struct ShapedMask {
  const char* name;
  void (*draw)(cv::Mat& mask, std::mt19937& rng);
};

void sprinkle(cv::Mat& mask, std::mt19937& rng, double p, uchar value) {
  std::bernoulli_distribution on(p);
  for (int y = 0; y < mask.rows; ++y)
    for (int x = 0; x < mask.cols; ++x)
      if (on(rng)) mask.at<uchar>(y, x) = value;
}

const ShapedMask shapedMasks[] = {
    {"sparse noise", [](cv::Mat& m, std::mt19937& rng) { sprinkle(m, rng, 0.01, 255); }},
    {"noise and discs",
     [](cv::Mat& m, std::mt19937& rng) {
       sprinkle(m, rng, 0.02, 255);
       cv::circle(m, cv::Point(m.cols / 3, m.rows / 2), 9, cv::Scalar(255), cv::FILLED);
       cv::circle(m, cv::Point(m.cols - 2, 3), 6, cv::Scalar(255), cv::FILLED);
     }},
    {"filled with holes",
     [](cv::Mat& m, std::mt19937& rng) {
       m.setTo(255);
       sprinkle(m, rng, 0.01, 0);
       cv::circle(m, cv::Point(m.cols / 2, m.rows / 3), 8, cv::Scalar(0), cv::FILLED);
     }},
    {"filled", [](cv::Mat& m, std::mt19937&) { m.setTo(255); }},
    {"bands of rows",
     [](cv::Mat& m, std::mt19937& rng) {
       int y = std::uniform_int_distribution<int>(0, 3)(rng);
       for (int gap = 0; y < m.rows; ++gap) {
         const int rows = 2 + gap % 5;
         m(cv::Rect(0, y, m.cols, std::min(rows, m.rows - y))).setTo(255);
         y += rows + gap % 9;
       }
     }},
    {"lines one pixel wide",
     [](cv::Mat& m, std::mt19937&) {
       m.col(0).setTo(255);                // four times in its windows: 28 of 49
       m.col(m.cols / 2).setTo(255);       // seven of 49
       m.row(m.rows - 1).setTo(255);
       if (m.cols > 40) m.col(m.cols - 1).setTo(255);
     }},
    {"single pixels at the corners",
     [](cv::Mat& m, std::mt19937&) {
       m.at<uchar>(0, 0) = m.at<uchar>(0, m.cols - 1) = m.at<uchar>(m.rows - 1, 0) = 255;
       m.at<uchar>(m.rows - 1, m.cols - 1) = 255;
     }},
    {"edge strips four wide",
     [](cv::Mat& m, std::mt19937&) {
       m.colRange(0, std::min(4, m.cols)).setTo(255);
       m.colRange(std::max(0, m.cols - 3), m.cols).setTo(255);
     }},
};

TEST(BinaryMaskMedian, EqualsOpenCVsMedianOnSparseFilledAndBandedMasks) {
  std::mt19937 rng(39u);
  const cv::Size sizes[] = {{1, 9}, {5, 40}, {31, 31}, {32, 20}, {33, 45}, {58, 7}, {64, 64}, {65, 30}, {640, 480}};
  for (const ShapedMask& shape : shapedMasks) {
    for (const cv::Size& size : sizes) {
      SCOPED_TRACE(testing::Message() << shape.name << " " << size.width << "x" << size.height);
      cv::Mat mask(size, CV_8UC1, cv::Scalar(0));
      shape.draw(mask, rng);
      const cv::Mat expected = opencvMedian(mask);
      // Into an image that holds something else, which must all be written.
      cv::Mat out(size, CV_8UC1, cv::Scalar(77));
      cv::Rect box;
      binaryMaskMedian7(mask, out, &box);
      ASSERT_TRUE(sameMask(out, expected));
      std::vector<cv::Point> set;
      cv::findNonZero(expected, set);
      EXPECT_EQ(box, set.empty() ? cv::Rect() : cv::boundingRect(set));
      cv::Mat inPlace = mask.clone();
      binaryMaskMedian7(inPlace, inPlace, &box);
      ASSERT_TRUE(sameMask(inPlace, expected));
    }
  }
}

}  // namespace

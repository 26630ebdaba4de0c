// The Gaussian smoothing of the parts of a mask round its foreground's edges
// against OpenCV's Gaussian filter over the whole mask, bit for bit, and the
// foreground box that the binary median reports.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "track/mask_gaussian.h"
#include "track/mask_median.h"

namespace {

// A 0/255 mask: a few discs anywhere, some cut by the borders, bars, corner
// pixels.
cv::Mat randomMask(std::mt19937& rng, cv::Size size) {
  auto uniform = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  cv::Mat mask(size, CV_8UC1, cv::Scalar(0));
  const int shapes = uniform(0, 4);
  for (int i = 0; i < shapes; ++i) {
    const cv::Point at(uniform(-5, size.width + 5), uniform(-5, size.height + 5));
    cv::circle(mask, at, uniform(0, 40), cv::Scalar(255), cv::FILLED);
  }
  if (uniform(0, 2) == 0) {
    // Bars a few rows high, 10 to 16 rows apart: groups of rows filtered on
    // their own, some just far enough apart and some not.
    for (int y = uniform(0, 12); y < size.height; y += uniform(10, 16)) {
      cv::rectangle(mask, cv::Rect(uniform(-5, size.width), y, uniform(1, 60), uniform(1, 9)), cv::Scalar(255),
                    cv::FILLED);
    }
  }
  if (uniform(0, 3) == 0) {
    // Corner pixels: a box touching the image's edges.
    mask.at<uchar>(0, 0) = 255;
    mask.at<uchar>(size.height - 1, size.width - 1) = 255;
  }
  return mask;
}

// A frame-filling mask: 255 but for holes (discs of 0, some cut by the
// borders) and 0s scattered at random, as a window on the background gives.
cv::Mat filledMask(std::mt19937& rng, cv::Size size) {
  auto uniform = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  cv::Mat mask(size, CV_8UC1, cv::Scalar(255));
  const int holes = uniform(0, 6);
  for (int i = 0; i < holes; ++i) {
    cv::circle(mask, cv::Point(uniform(-5, size.width + 5), uniform(-5, size.height + 5)), uniform(0, 30),
               cv::Scalar(0), cv::FILLED);
  }
  if (uniform(0, 1) == 0) {
    // Holes side by side, 10 to 16 columns apart: boxes of one group of rows
    // filtered on their own, some just far enough apart and some not.
    const int y = uniform(-5, size.height);
    for (int x = uniform(0, 12); x < size.width; x += uniform(10, 16)) {
      cv::rectangle(mask, cv::Rect(x, y, uniform(1, 9), uniform(1, 60)), cv::Scalar(0), cv::FILLED);
    }
  }
  const int scattered = uniform(0, 2) * size.area() / 8;
  for (int i = 0; i < scattered; ++i) mask.at<uchar>(uniform(0, size.height - 1), uniform(0, size.width - 1)) = 0;
  return mask;
}

TEST(GaussianBlurAround, EqualsTheWholeMaskFilterAfterTheMedian) {
  std::mt19937 rng(3u);
  const cv::Size sizes[] = {{1, 1}, {3, 2}, {9, 9}, {10, 17}, {64, 48}, {320, 240}, {640, 480}, {641, 479}};
  int cases = 0;
  for (const cv::Size& size : sizes) {
    for (int i = 0; i < 40; ++i, ++cases) {
      SCOPED_TRACE(testing::Message() << size.width << "x" << size.height << " case " << i);
      // The last ten fill the frame, the foreground's edges inside it.
      const cv::Mat window = i < 30 ? randomMask(rng, size) : filledMask(rng, size);
      cv::Mat median;
      cv::Rect foreground;
      binaryMaskMedian7(window, median, &foreground);
      // The box is the bounding box of the median's foreground.
      std::vector<cv::Point> points;
      cv::findNonZero(median, points);
      ASSERT_EQ(foreground, points.empty() ? cv::Rect() : cv::boundingRect(points));

      cv::Mat expected;
      cv::GaussianBlur(median, expected, cv::Size(9, 9), 0, 0, cv::BORDER_REPLICATE);
      cv::Mat smoothed = median.clone();
      gaussianBlurAround(smoothed, foreground, 9);
      ASSERT_EQ(cv::countNonZero(smoothed != expected), 0);
    }
  }
  EXPECT_EQ(cases, 320);
}

// One 0 in a mask of 255s: its four neighbours are the only edge pixels,
// each in a row that reaches both borders, so the box must find them inside
// the row and reach four pixels beyond each; placed next to the borders, in
// the corners and where the row's sixteen-pixel blocks meet.
TEST(GaussianBlurAround, FindsALoneHoleInAFilledMask) {
  const cv::Size sizes[] = {{40, 30}, {100, 20}, {9, 9}};
  for (const cv::Size& size : sizes) {
    const int w = size.width, h = size.height;
    const cv::Point holes[] = {{w / 2, h / 2}, {0, h / 2}, {1, h / 2}, {w - 1, h / 2}, {w - 2, h / 2},
                               {w / 2, 0},     {w / 2, h - 1}, {0, 0},     {w - 1, h - 1}, {15, 3},
                               {16, 3},        {17, 3},    {std::min(32, w - 1), 5}};
    for (const cv::Point& hole : holes) {
      SCOPED_TRACE(testing::Message() << w << "x" << h << " hole at " << hole.x << "," << hole.y);
      cv::Mat mask(size, CV_8UC1, cv::Scalar(255));
      mask.at<uchar>(std::min(hole.y, h - 1), std::min(hole.x, w - 1)) = 0;
      cv::Mat expected;
      cv::GaussianBlur(mask, expected, cv::Size(9, 9), 0, 0, cv::BORDER_REPLICATE);
      gaussianBlurAround(mask, cv::Rect(cv::Point(), size), 9);
      ASSERT_EQ(cv::countNonZero(mask != expected), 0);
    }
  }
}

// A 0/255 mask of discs of radius 2 to 8 on a grid, many to a band of rows,
// the grid's spacing and offset drawn so that the discs' columns lie far
// apart, just apart or joined, some cut by the borders.
cv::Mat discGrid(std::mt19937& rng, cv::Size size) {
  auto uniform = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  cv::Mat mask(size, CV_8UC1, cv::Scalar(0));
  const int radius = uniform(2, 8), dx = uniform(2 * radius + 1, 4 * radius + 20), dy = uniform(2 * radius + 1, 40);
  for (int y = uniform(-radius, radius); y < size.height + radius; y += dy) {
    for (int x = uniform(-radius, radius); x < size.width + radius; x += dx) {
      cv::circle(mask, cv::Point(x, y), radius, cv::Scalar(255), cv::FILLED);
    }
  }
  return mask;
}

cv::Rect nonzeroBox(const cv::Mat& mask) {
  std::vector<cv::Point> points;
  cv::findNonZero(mask, points);
  return points.empty() ? cv::Rect() : cv::boundingRect(points);
}

// The smoothed mask against the filter's over the whole mask, bit for bit.
void expectTheFiltersValues(const cv::Mat& mask, int size) {
  cv::Mat expected, smoothed = mask.clone();
  cv::GaussianBlur(mask, expected, cv::Size(size, size), 0, 0, cv::BORDER_REPLICATE);
  gaussianBlurAround(smoothed, nonzeroBox(mask), size);
  ASSERT_EQ(cv::countNonZero(smoothed != expected), 0);
}

// Rows of discs (many runs of columns in one band of rows), narrow images
// (narrower than a vector step, and just wider), masks that never went
// through the median (noise of lone pixels), frame-filling masks, and the
// kernels OpenCV filters.
TEST(GaussianBlurAround, EqualsTheWholeMaskFilterOnRowsOfDiscsNoiseAndNarrowImages) {
  std::mt19937 rng(39u);
  const cv::Size sizes[] = {{1, 1}, {2, 7}, {7, 3}, {15, 15}, {16, 9}, {17, 30}, {33, 20}, {100, 60}, {640, 480}};
  for (const cv::Size& size : sizes) {
    for (int i = 0; i < 24; ++i) {
      SCOPED_TRACE(testing::Message() << size.width << "x" << size.height << " case " << i);
      cv::Mat mask;
      if (i < 8) {
        mask = discGrid(rng, size);
      } else if (i < 12) {
        // Lone pixels, one in 4 to one in 64.
        mask = cv::Mat(size, CV_8UC1, cv::Scalar(0));
        const int every = 4 << (i % 4);
        for (int p = 0; p < size.area(); ++p) {
          if (std::uniform_int_distribution<int>(0, every - 1)(rng) == 0) mask.at<uchar>(p / size.width, p % size.width) = 255;
        }
      } else if (i < 20) {
        mask = i < 16 ? randomMask(rng, size) : filledMask(rng, size);
      } else {
        mask = discGrid(rng, size);
        ASSERT_NO_FATAL_FAILURE(expectTheFiltersValues(mask, i % 2 ? 5 : 7));
        continue;
      }
      ASSERT_NO_FATAL_FAILURE(expectTheFiltersValues(mask, 9));
    }
  }
}

}  // namespace

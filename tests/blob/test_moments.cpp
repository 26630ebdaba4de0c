// Central moments from the label image and the orientation angle.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <vector>

#include <opencv2/core.hpp>

#include "blob.h"
#include "support/blob_images.h"
#include "support/blob_sets.h"
#include "support/cv_report.h"

namespace {

const double pi = std::acos(-1.0);
const double tolerance = 1e-12;

struct MomentCase {
  const char* name;
  int width;
  int height;
  std::vector<CvLabel> cells;
  double u11, u20, u02, angle;
};

TEST(CentralMoments, ShapesGiveTheirMomentsAndAngle) {
  const MomentCase cases[] = {
      {"one pixel", 1, 1, {1}, 0, 0, 0, 0},
      {"horizontal bar", 5, 1, {1, 1, 1, 1, 1}, 0, 10, 0, 0},
      {"vertical bar", 1, 5, {1, 1, 1, 1, 1}, 0, 0, 10, pi / 2},
      {"diagonal", 3, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1}, 2, 2, 2, pi / 4},
      {"anti-diagonal", 3, 3, {0, 0, 1, 0, 1, 0, 1, 0, 0}, -2, 2, 2, -pi / 4},
      {"2x2 square", 2, 2, {1, 1, 1, 1}, 0, 1, 1, 0},
      // Label 2 and background inside label 1's box count for nothing.
      {"other labels in the box", 3, 3, {1, 0, 0, 1, 2, 2, 1, 1, 1}, 1.8, 3.2, 3.2, pi / 4},
  };
  for (const MomentCase& c : cases) {
    SCOPED_TRACE(c.name);
    Image labels = labelImage(c.width, c.height, c.cells);
    CvBlob blob = blobOf(labels.get(), 1);
    cvCentralMoments(&blob, labels.get());
    EXPECT_TRUE(blob.centralMoments);
    EXPECT_NEAR(blob.u11, c.u11, tolerance);
    EXPECT_NEAR(blob.u20, c.u20, tolerance);
    EXPECT_NEAR(blob.u02, c.u02, tolerance);
    EXPECT_NEAR(cvAngle(&blob), c.angle, tolerance);
  }
}

// The sums over the box in raster order, from the definition: the pixels of
// the record's label only.
void expectPixelSums(const IplImage* labels, const CvBlob& blob) {
  double u11 = 0, u20 = 0, u02 = 0;
  for (unsigned int y = blob.miny; y <= blob.maxy; ++y) {
    for (unsigned int x = blob.minx; x <= blob.maxx; ++x) {
      if (CV_IMAGE_ELEM(labels, CvLabel, y, x) != blob.label) continue;
      const double dx = x - blob.centroid.x, dy = y - blob.centroid.y;
      u11 += dx * dy;
      u20 += dx * dx;
      u02 += dy * dy;
    }
  }
  // Bit for bit: NaN only where the definition gives NaN.
  EXPECT_EQ(std::isnan(blob.u11), std::isnan(u11));
  if (!std::isnan(u11)) {
    EXPECT_EQ(blob.u11, u11);
    EXPECT_EQ(std::signbit(blob.u11), std::signbit(u11));
    EXPECT_EQ(blob.u20, u20);
    EXPECT_EQ(blob.u02, u02);
  }
}

TEST(CentralMoments, BoxesMixingLabelsGiveThePixelSumsExactly) {
  // Labels 0 to 4 at random in every box, so that most pixels of a box
  // belong to other labels; centroids off the pixel grid, so that the sums
  // round; a label that is absent; and non-finite centroids.
  const int width = 37, height = 23;
  Image labels = makeImage(width, height, IPL_DEPTH_LABEL, 1);
  cv::RNG rng(7);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) labelAt(labels.get(), x, y) = static_cast<CvLabel>(rng.uniform(0, 5));
  }
  struct BoxCase {
    CvLabel label;
    unsigned int minx, maxx, miny, maxy;
    double cx, cy;
  };
  const double nan = std::nan(""), inf = HUGE_VAL;
  const BoxCase cases[] = {
      {1, 0, width - 1, 0, height - 1, 17.3, 9.1},  {2, 3, 20, 5, 19, 11.7, 12.2}, {3, 30, 36, 0, 4, 33.01, 1.99},
      {4, 0, 0, 0, height - 1, 0.1, 11.0},          {1, 5, 5, 5, 5, 5.0, 5.0},     {9, 0, width - 1, 0, 9, 3.0, 3.0},
      {9, 0, width - 1, 0, 9, nan, nan},            {2, 0, 9, 0, 9, nan, 4.0},     {3, 0, 9, 0, 9, inf, 4.0},
  };
  for (const BoxCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "label " << c.label << " box x " << c.minx << ".." << c.maxx << " centroid "
                                    << c.cx << ", " << c.cy);
    CvBlob blob = boxRecord(c.label, c.minx, c.maxx, c.miny, c.maxy, c.cx, c.cy);
    cvCentralMoments(&blob, labels.get());
    expectPixelSums(labels.get(), blob);
  }
}

TEST(CentralMoments, ReadsFromTheRegionCorner) {
  // The diagonal lies in the region at (5, 7); the anti-diagonal with the
  // same label at the image's own corner would be read if the offsets were
  // ignored.
  Image labels = makeImage(12, 10, IPL_DEPTH_LABEL, 1);
  cvSetImageROI(labels.get(), cvRect(0, 0, 3, 3));
  writeLabels(labels.get(), {0, 0, 1, 0, 1, 0, 1, 0, 0});
  cvSetImageROI(labels.get(), cvRect(5, 7, 3, 3));
  writeLabels(labels.get(), {1, 0, 0, 0, 1, 0, 0, 0, 1});
  CvBlob blob = blobOf(labels.get(), 1);
  ASSERT_EQ(blob.maxx, 2u);

  cvCentralMoments(&blob, labels.get());
  EXPECT_DOUBLE_EQ(blob.u11, 2);
  EXPECT_DOUBLE_EQ(blob.u20, 2);
  EXPECT_DOUBLE_EQ(blob.u02, 2);
  EXPECT_DOUBLE_EQ(cvAngle(&blob), pi / 4);
}

TEST(CentralMoments, ScanIsClippedToTheRegion) {
  // Every pixel of a 9x9 image holds label 1; the region is the 3x3 at (2, 2).
  // A box reaching past the region must count only the region's pixels.
  struct ClipCase {
    const char* name;
    unsigned int minx, maxx, miny, maxy;
    double u20, u02;
  };
  const ClipCase cases[] = {
      {"box past the right and bottom edges", 0, 5, 0, 5, 6, 6},
      {"box to the end of the coordinate range", 1, UINT_MAX, 0, UINT_MAX, 3, 4},
      {"box wholly outside", 50, 60, 0, 2, 0, 0},
  };
  Image labels = makeImage(9, 9, IPL_DEPTH_LABEL, 1);
  std::vector<CvLabel> all(81, 1);
  writeLabels(labels.get(), all);
  cvSetImageROI(labels.get(), cvRect(2, 2, 3, 3));
  for (const ClipCase& c : cases) {
    SCOPED_TRACE(c.name);
    CvBlob blob = boxRecord(1, c.minx, c.maxx, c.miny, c.maxy, 1, 1);
    cvCentralMoments(&blob, labels.get());
    EXPECT_TRUE(blob.centralMoments);
    EXPECT_DOUBLE_EQ(blob.u11, 0);
    EXPECT_DOUBLE_EQ(blob.u20, c.u20);
    EXPECT_DOUBLE_EQ(blob.u02, c.u02);
  }
}

TEST(CentralMoments, SecondCallExaminesNothing) {
  Image bar = labelImage(5, 1, {1, 1, 1, 1, 1});
  Image single = labelImage(5, 1, {0, 0, 1, 0, 0});
  Image wrongDepth = makeImage(5, 1, IPL_DEPTH_8U, 1);
  CvBlob blob = blobOf(bar.get(), 1);
  cvCentralMoments(&blob, bar.get());
  ASSERT_DOUBLE_EQ(blob.u20, 10);

  const IplImage* later[] = {single.get(), nullptr, wrongDepth.get()};
  for (const IplImage* img : later) {
    EXPECT_FALSE(reportOf([&] { cvCentralMoments(&blob, img); }));
    EXPECT_TRUE(blob.centralMoments);
    EXPECT_DOUBLE_EQ(blob.u11, 0);
    EXPECT_DOUBLE_EQ(blob.u20, 10);
    EXPECT_DOUBLE_EQ(blob.u02, 0);
  }
}

TEST(CentralMoments, RefusesAnImageThatIsNotALabelImage) {
  Image gray = makeImage(3, 3, IPL_DEPTH_8U, 1);
  Image twoChannels = makeImage(3, 3, IPL_DEPTH_LABEL, 2);
  const IplImage* bad[] = {nullptr, gray.get(), twoChannels.get()};
  for (const IplImage* img : bad) {
    CvBlob blob{};
    blob.label = 1;
    blob.maxx = blob.maxy = 2;
    blob.u11 = 7;
    blob.u20 = 8;
    blob.u02 = 9;
    EXPECT_EQ(reportOf([&] { cvCentralMoments(&blob, img); }),
              (Report{-3, "cvCentralMoments",
                      "Assertion: img&&(img->depth==IPL_DEPTH_LABEL)&&(img->nChannels==1) failed", "blob.cpp", 75}));
    EXPECT_FALSE(blob.centralMoments);
    EXPECT_EQ(blob.u11, 7);
    EXPECT_EQ(blob.u20, 8);
    EXPECT_EQ(blob.u02, 9);
  }
}

TEST(Angle, RefusesARecordWithoutCentralMoments) {
  Image labels = labelImage(2, 1, {1, 1});
  CvBlob blob = blobOf(labels.get(), 1);
  EXPECT_EQ(reportOf([&] { cvAngle(&blob); }),
            (Report{-3, "cvAngle", "Assertion: blob->centralMoments failed", "blob.cpp", 290}));
}

}  // namespace

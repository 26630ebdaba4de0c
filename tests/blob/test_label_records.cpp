// labelBlobRecords against cvLabel, the labelling that writes its label
// image: on every mask of a table (the hand-made shapes, random noise round
// and off the percolation density, stripes, combs, smoothed discs, sizes
// round the scan's 64-pixel blocks, regions of interest) both must give the
// same count and the same records, field by field, with the previous
// call's records reused in the same places; and a bad mask is refused.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "blob.h"
#include "blob_records.h"
#include "support/blob_checks.h"
#include "support/blob_images.h"
#include "support/blob_sets.h"
#include "support/cv_report.h"

namespace {

// Records left by an earlier frame, labelled 1 to count, as a set of them.
std::set<const CvBlob*> leaveRecords(CvBlobs& blobs, unsigned int count) {
  std::set<const CvBlob*> records;
  for (CvLabel label = 1; label <= count; ++label) {
    blobs[label] = newBlob(label, 100 + label);
    records.insert(blobs[label]);
  }
  return records;
}

// Labels mask both ways, each after `leftover` records of an earlier
// frame, and compares everything they give.
void expectSameLabelling(IplImage* mask, unsigned int leftover) {
  const int labelWidth = mask->roi ? mask->roi->width : mask->width;
  const int labelHeight = mask->roi ? mask->roi->height : mask->height;
  Image labels = makeLabelImage(std::max(labelWidth, 1), std::max(labelHeight, 1), 0);
  BlobSet imaged, recorded;
  const std::set<const CvBlob*> imagedOld = leaveRecords(imaged.blobs, leftover);
  const std::set<const CvBlob*> recordedOld = leaveRecords(recorded.blobs, leftover);

  const unsigned int imagedCount = cvLabel(mask, labels.get(), imaged.blobs);
  EXPECT_EQ(labelBlobRecords(mask, recorded.blobs), imagedCount);
  ASSERT_EQ(recorded.blobs.size(), imaged.blobs.size());
  CvBlobs::const_iterator want = imaged.blobs.begin();
  for (const auto& entry : recorded.blobs) {
    SCOPED_TRACE("blob " + std::to_string(want->first));
    EXPECT_EQ(entry.first, want->first);
    expectSameRecord(*entry.second, *want->second);
    EXPECT_EQ(recordedOld.count(entry.second), imagedOld.count(want->second)) << "record reused";
    ++want;
    if (testing::Test::HasFailure()) return;
  }
}

cv::Mat randomMask(std::mt19937& rng, int width, int height, double density) {
  cv::Mat mask(height, width, CV_8UC1, cv::Scalar(0));
  std::bernoulli_distribution on(density);
  std::uniform_int_distribution<int> value(1, 255);  // any non-zero byte is foreground
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) mask.at<uint8_t>(y, x) = on(rng) ? static_cast<uint8_t>(value(rng)) : 0;
  return mask;
}

cv::Mat patternMask(int width, int height, int kind) {
  cv::Mat mask(height, width, CV_8UC1, cv::Scalar(0));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const bool on = kind == 0   ? (x + y) % 3 == 0                       // diagonal stripes
                      : kind == 1 ? x % 2 == 0 || (y % 3 == 2 && x % 7)   // combs on broken spines
                                  : (x / 5 + y / 4) % 2 == 0;             // checks touching at corners
      mask.at<uint8_t>(y, x) = on ? 255 : 0;
    }
  return mask;
}

// Discs of the demo's size through the road's smoothing, as a frame's mask.
cv::Mat smoothedDiscs(std::mt19937& rng, int width, int height) {
  cv::Mat mask(height, width, CV_8UC1, cv::Scalar(0));
  for (int i = 0; i < 40; ++i) {
    const cv::Point at(std::uniform_int_distribution<int>(0, width)(rng),
                       std::uniform_int_distribution<int>(0, height)(rng));
    cv::circle(mask, at, std::uniform_int_distribution<int>(2, 30)(rng), cv::Scalar(255), cv::FILLED);
  }
  cv::medianBlur(mask, mask, 7);
  cv::GaussianBlur(mask, mask, cv::Size(9, 9), 0, 0, cv::BORDER_REPLICATE);
  return mask;
}

TEST(LabelRecords, GiveCvLabelsRecordsOnTheHandMadeShapes) {
  const std::vector<std::vector<std::string>> shapes = {
      {"....", "....", "...."}, {"#####", "#####", "#####"}, {"#...", "....", "...."}, {"#.", ".#"},
      {"#.#", "###"},           {"#.#.#", "#####"},          {"#.#.#.#", "###.###"}, {"#.#", "###", "###"},
      {"#", "#", "#", ".", "#", "#"},                        {"##.###"},
  };
  for (std::size_t k = 0; k < shapes.size(); ++k) {
    SCOPED_TRACE("shape " + std::to_string(k));
    for (unsigned int leftover : {0u, 1u, 5u}) {
      Image mask = makeMask(shapes[k]);
      expectSameLabelling(mask.get(), leftover);
    }
  }
}

TEST(LabelRecords, GiveCvLabelsRecordsOnRandomAndFrameSizedMasks) {
  struct Case {
    const char* name;
    int width, height;
    int kind;  // 0 noise, 1 pattern, 2 smoothed discs
    double density;  // of the noise; the pattern's kind
  };
  const Case cases[] = {
      {"noise 50% 1x1", 1, 1, 0, 0.5},           {"noise 50% 1x40", 1, 40, 0, 0.5},
      {"noise 50% 63x7", 63, 7, 0, 0.5},        {"noise 50% 64x9", 64, 9, 0, 0.5},
      {"noise 50% 65x9", 65, 9, 0, 0.5},        {"noise 20% 129x31", 129, 31, 0, 0.2},
      {"noise 45% 200x150", 200, 150, 0, 0.45}, {"noise 60% 200x150", 200, 150, 0, 0.6},
      {"noise 80% 127x64", 127, 64, 0, 0.8},    {"noise 97% 100x100", 100, 100, 0, 0.97},
      {"noise 50% 640x480", 640, 480, 0, 0.5},  {"stripes 97x41", 97, 41, 1, 0},
      {"combs 640x480", 640, 480, 1, 1},        {"checks 131x77", 131, 77, 1, 2},
      {"smoothed discs 640x480", 640, 480, 2, 0},
  };
  std::mt19937 rng(39u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const cv::Mat grid = c.kind == 0   ? randomMask(rng, c.width, c.height, c.density)
                         : c.kind == 1 ? patternMask(c.width, c.height, static_cast<int>(c.density))
                                       : smoothedDiscs(rng, c.width, c.height);
    // Whole, and as a region of a larger image whose bytes outside it are
    // foreground, so that reading past the region shows.
    const int margin = 3;
    Image framed = makeImage(c.width + 2 * margin + 5, c.height + 2 * margin, IPL_DEPTH_8U, 1, 0xFF);
    cv::Mat inside = wholeOf(framed.get())(cv::Rect(margin, margin, c.width, c.height));
    grid.copyTo(inside);
    IplImage whole = cvIplImage(grid);
    for (unsigned int leftover : {0u, 3u, 20000u}) {
      expectSameLabelling(&whole, leftover);
      cvSetImageROI(framed.get(), cvRect(margin, margin, c.width, c.height));
      expectSameLabelling(framed.get(), leftover);
      cvResetImageROI(framed.get());
      if (testing::Test::HasFailure()) return;
    }
  }
}

TEST(LabelRecords, AnEmptyRegionDeletesTheRecordsAndFindsNothing) {
  Image mask = makeImage(4, 4, IPL_DEPTH_8U, 1, 255);
  cvSetImageROI(mask.get(), cvRect(1, 1, 0, 2));
  BlobSet set;
  leaveRecords(set.blobs, 2);
  EXPECT_EQ(labelBlobRecords(mask.get(), set.blobs), 0u);
  EXPECT_TRUE(set.blobs.empty());
}

TEST(LabelRecords, ABadMaskIsReportedAndLeavesTheRecords) {
  const char text[] = "Assertion: img&&(img->depth==IPL_DEPTH_8U)&&(img->nChannels==1) failed";
  Image threeChannels = makeImage(5, 2, IPL_DEPTH_8U, 3, 255);
  Image sixteenBits = makeImage(5, 2, IPL_DEPTH_16U, 1, 255);
  for (IplImage* bad : {static_cast<IplImage*>(nullptr), threeChannels.get(), sixteenBits.get()}) {
    BlobSet set;
    leaveRecords(set.blobs, 2);
    const CvBlobs before = set.blobs;
    EXPECT_EQ(reportOf([&] { labelBlobRecords(bad, set.blobs); }),
              (Report{-3, "labelBlobRecords", text, "label.cpp", 530}));
    EXPECT_EQ(set.blobs, before);
    EXPECT_EQ(set.blobs.begin()->second->area, 101u);
  }
}

}  // namespace

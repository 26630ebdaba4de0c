// --region: the blobs of a frame tested in a region are exactly those of
// the frame cut to the region, moved to the frame's coordinates, for one
// window and for several signatures; outside it the mask is 0 and the
// working image is the frame as grabbed.
#include <gtest/gtest.h>

#include <vector>

#include <opencv2/imgproc.hpp>

#include "track/signature_frame.h"
#include "track/tracking.h"

namespace {

// Fixes saturation and value at 100 to 255, so a window differs from another by its hues alone.
// The scene's background (70, 80, 90) has a saturation of about 57 and passes none of them.
ColourWindow window(unsigned int hMin, unsigned int hMax) {
  // Value-initialised, so a member not assigned below, such as hueWrap, is never left
  // indeterminate.
  ColourWindow w = ColourWindow();
  w.hMin = hMin, w.hMax = hMax, w.sMin = 100, w.sMax = 255, w.vMin = 100, w.vMax = 255;
  return w;
}

// Discs and bars of three colours: inside the region, across its edges,
// outside it.
cv::Mat scene() {
  cv::Mat frame(240, 320, CV_8UC3, cv::Scalar(70, 80, 90));
  // In OpenCV's halved hues these are 60, about 115 and about 28, each inside just one of the
  // windows the tests use.
  const cv::Scalar green(40, 220, 40), blue(220, 60, 30), yellow(30, 220, 230);
  cv::circle(frame, cv::Point(150, 120), 25, green, cv::FILLED);   // inside
  cv::circle(frame, cv::Point(82, 100), 20, green, cv::FILLED);    // across the left edge
  cv::circle(frame, cv::Point(20, 20), 12, green, cv::FILLED);     // outside
  cv::rectangle(frame, cv::Rect(200, 150, 60, 40), blue, cv::FILLED);  // across the bottom right corner
  cv::rectangle(frame, cv::Rect(280, 10, 30, 30), blue, cv::FILLED);   // outside
  cv::circle(frame, cv::Point(120, 70), 8, yellow, cv::FILLED);        // inside, small
  return frame;
}

// Covers columns 80 to 239 and rows 50 to 169. The blue bar at (200, 150) thus keeps 40 of its 60
// columns and 20 of its 40 rows.
const cv::Rect region(80, 50, 160, 120);

// Walks both maps in step and pairs blobs by position. The size check must come first, since the
// loop tests only whole's end.
void expectMoved(const CvBlobs& cut, const CvBlobs& whole, cv::Point by) {
  ASSERT_EQ(whole.size(), cut.size());
  CvBlobs::const_iterator c = cut.begin();
  for (CvBlobs::const_iterator w = whole.begin(); w != whole.end(); ++w, ++c) {
    const CvBlob& a = *c->second;
    const CvBlob& b = *w->second;
    EXPECT_EQ(b.area, a.area);
    EXPECT_EQ(b.minx, a.minx + by.x);
    EXPECT_EQ(b.maxx, a.maxx + by.x);
    EXPECT_EQ(b.miny, a.miny + by.y);
    EXPECT_EQ(b.maxy, a.maxy + by.y);
    EXPECT_DOUBLE_EQ(b.centroid.x, a.centroid.x + by.x);
    EXPECT_DOUBLE_EQ(b.centroid.y, a.centroid.y + by.y);
    EXPECT_DOUBLE_EQ(b.m10, a.m10 + by.x * double(a.area));
    // Moving x by d turns the sum of x² into m20 + 2·d·m10 + d²·area. Pixels at 1 and 2 moved by
    // 80 give 5 + 480 + 12800 = 13285, which is 81² + 82².
    EXPECT_DOUBLE_EQ(b.m20, a.m20 + 2.0 * by.x * a.m10 + double(by.x) * by.x * a.area);
  }
}

void expectNothingOutside(const FramePipeline& pipeline, const cv::Mat& frame) {
  cv::Mat outside(frame.size(), CV_8UC1, cv::Scalar(255));
  // The view shares outside's pixels, so this clears the region in the image itself and leaves 255
  // only around it.
  outside(region).setTo(0);
  EXPECT_EQ(cv::countNonZero(pipeline.mask & outside), 0) << "the mask is 0 outside the region";
  cv::Mat differs;
  cv::compare(pipeline.working, frame, differs, cv::CMP_NE);
  cv::Mat anyChannel;
  // Adds the three channel results into one, saturating at 255, so a pixel that differs in a
  // single channel still counts.
  cv::transform(differs, anyChannel, cv::Matx13f(1, 1, 1));
  EXPECT_EQ(cv::countNonZero(anyChannel & outside), 0) << "nothing is drawn outside the region";
}

TEST(FrameRegion, OneWindowGivesTheBlobsOfTheFrameCutToTheRegion) {
  const cv::Mat frame = scene();
  // The clone holds no pixels from beyond the region, so filtering at its borders cannot draw on
  // the surrounding frame.
  const cv::Mat cut = frame(region).clone();
  FramePipeline whole, cutPipeline;
  setUpFramePipeline(whole, frame.size(), window(50, 70));
  setUpFramePipeline(cutPipeline, cut.size(), window(50, 70));
  whole.region = region;
  processFrame(cutPipeline, cut);
  processFrame(whole, frame);
  EXPECT_EQ(whole.blobs.size(), 2u) << "the disc inside and the one across the edge";
  expectMoved(cutPipeline.blobs, whole.blobs, region.tl());
  expectNothingOutside(whole, frame);
}

TEST(FrameRegion, SeveralSignaturesGiveTheBlobsOfTheFrameCutToTheRegion) {
  const cv::Mat frame = scene();
  const cv::Mat cut = frame(region).clone();
  const std::vector<ColourWindow> more = {window(105, 125), window(20, 40)};
  FramePipeline whole, cutPipeline;
  SignatureFrame wholeSignatures, cutSignatures;
  setUpFramePipeline(whole, frame.size(), window(50, 70));
  setUpFramePipeline(cutPipeline, cut.size(), window(50, 70));
  whole.region = region;
  setUpSignatureFrame(wholeSignatures, whole, more);
  setUpSignatureFrame(cutSignatures, cutPipeline, more);
  for (int pass = 0; pass < 2; ++pass) {  // the scratch images are clean again for the next frame
    processSignatures(cutPipeline, cutSignatures, cut);
    processSignatures(whole, wholeSignatures, frame);
    for (int signature = 1; signature <= 3; ++signature) {
      SCOPED_TRACE(testing::Message() << "signature " << signature << ", pass " << pass);
      // Two empty sets would also satisfy expectMoved, so each signature must find something.
      EXPECT_FALSE(signatureBlobs(whole, wholeSignatures, signature).empty());
      expectMoved(signatureBlobs(cutPipeline, cutSignatures, signature), signatureBlobs(whole, wholeSignatures, signature),
                  region.tl());
    }
    expectNothingOutside(whole, frame);
  }
}

TEST(FrameRegion, RegionThatFitsTheFrame) {
  const cv::Size size(320, 240);
  EXPECT_TRUE(regionFits(cv::Rect(0, 0, 320, 240), size));
  EXPECT_TRUE(regionFits(region, size));
  // Columns 300 to 320 are one too many for a width of 320; the next case oversteps the height by
  // one row in the same way.
  EXPECT_FALSE(regionFits(cv::Rect(300, 0, 21, 10), size));
  EXPECT_FALSE(regionFits(cv::Rect(0, 239, 10, 2), size));
  EXPECT_FALSE(regionFits(cv::Rect(400, 300, 10, 10), size));
}

}  // namespace

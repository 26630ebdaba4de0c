// The road of one frame on its own, without a camera or a serial line.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "track/frame_pipeline.h"
#include "support/test_app_support.h"

namespace {

// The support layer's target colour passes, its grey checkerboard does not.
const ColourWindow greenWindow = {50, 70, 120, 255, 100, 255};

TEST(FramePipeline, PicksTheLargestOfTheTargetsAndKeepsTheRoadsImages) {
  const cv::Rect large(40, 40, 60, 50), small(200, 150, 20, 20);
  const cv::Mat frame = drawFrame(cv::Size(320, 240), ClipFrame{{small, large}});
  FramePipeline pipeline;
  setUpFramePipeline(pipeline, frame.size(), greenWindow);
  ASSERT_TRUE(fitsPipeline(pipeline, frame));

  const CvBlob* chosen = processFrame(pipeline, frame);
  ASSERT_NE(chosen, nullptr);
  EXPECT_EQ(pipeline.blobs.size(), 2u);
  // The smoothing is symmetric: a rectangle clear of the borders keeps its
  // centre.
  EXPECT_DOUBLE_EQ(chosen->centroid.x, 69.5);
  EXPECT_DOUBLE_EQ(chosen->centroid.y, 64.5);
  EXPECT_EQ(pipeline.mask.at<uchar>(65, 70), 255);
  EXPECT_EQ(pipeline.mask.at<uchar>(5, 5), 0);
  // The largest blob is painted in the first palette colour.
  EXPECT_EQ(pipeline.working.at<cv::Vec3b>(50, 50), cv::Vec3b(127, 127, 255));

  // The next frame replaces the blobs; one without a target has none.
  EXPECT_EQ(processFrame(pipeline, drawFrame(frame.size(), ClipFrame{})), nullptr);
  EXPECT_TRUE(pipeline.blobs.empty());
}

TEST(FramePipeline, OnlyFramesOfTheFirstFramesFormatFit) {
  FramePipeline pipeline;
  setUpFramePipeline(pipeline, cv::Size(64, 48), greenWindow);
  EXPECT_TRUE(fitsPipeline(pipeline, cv::Mat(48, 64, CV_8UC3)));
  EXPECT_FALSE(fitsPipeline(pipeline, cv::Mat(48, 65, CV_8UC3)));
  EXPECT_FALSE(fitsPipeline(pipeline, cv::Mat(48, 64, CV_8UC1)));
  EXPECT_FALSE(fitsPipeline(pipeline, cv::Mat(48, 64, CV_16UC3)));
}

// Without the picture, the blobs, the mask and the decision are those of
// the road that draws it, and the working image is left as it was: neither
// the copy nor the rendering is done.
TEST(FramePipeline, WithoutThePictureOnlyTheWorkingImageIsLeftAlone) {
  const cv::Rect large(40, 40, 60, 50), small(200, 150, 20, 20), touching(100, 60, 30, 30);
  const cv::Mat frame = drawFrame(cv::Size(320, 240), ClipFrame{{small, large, touching}});
  FramePipeline drawn, plain;
  setUpFramePipeline(drawn, frame.size(), greenWindow);
  setUpFramePipeline(plain, frame.size(), greenWindow);
  plain.drawsPicture = false;
  plain.working.setTo(cv::Scalar(1, 2, 3));
  const CvBlob* a = processFrame(drawn, frame);
  const CvBlob* b = processFrame(plain, frame);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->label, b->label);
  EXPECT_EQ(cv::countNonZero(drawn.mask != plain.mask), 0);
  ASSERT_EQ(drawn.blobs.size(), plain.blobs.size());
  for (CvBlobs::const_iterator x = drawn.blobs.begin(), y = plain.blobs.begin(); x != drawn.blobs.end(); ++x, ++y) {
    EXPECT_EQ(x->first, y->first);
    EXPECT_EQ(x->second->area, y->second->area);
    EXPECT_EQ(x->second->centroid.x, y->second->centroid.x);
    EXPECT_EQ(x->second->centroid.y, y->second->centroid.y);
    EXPECT_EQ(x->second->m11, y->second->m11);
    EXPECT_FALSE(y->second->centralMoments);  // only the drawing's axes ask for them
  }
  EXPECT_EQ(cv::countNonZero(plain.working.reshape(1) != cv::Mat(plain.working.size(), CV_8UC3, cv::Scalar(1, 2, 3)).reshape(1)), 0);
}

}  // namespace

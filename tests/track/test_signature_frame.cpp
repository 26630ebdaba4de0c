// Several signatures in one pass against the one-window frame run on its
// own once per window: for every signature, the same blobs field for field
// (central moments aside, which only signature 1's rendering computes), and
// signature 1's mask, label image and rendered frame byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "bench/baseline/sample_frames.h"
#include "support/blob_checks.h"
#include "track/frame_pipeline.h"
#include "track/signature_frame.h"

namespace {

bool sameBytes(const cv::Mat& a, const cv::Mat& b) {
  if (a.size() != b.size() || a.type() != b.type()) return false;
  for (int y = 0; y < a.rows; ++y) {
    if (std::memcmp(a.ptr(y), b.ptr(y), a.cols * a.elemSize()) != 0) return false;
  }
  return true;
}

void expectSameBlobs(const CvBlobs& actual, const CvBlobs& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (CvBlobs::const_iterator a = actual.begin(), e = expected.begin(); a != actual.end(); ++a, ++e) {
    const CvBlob& x = *a->second;
    const CvBlob& y = *e->second;
    SCOPED_TRACE(testing::Message() << "blob " << e->first);
    EXPECT_EQ(a->first, e->first);
    expectSameRecord(x, y, false);
  }
}

ColourWindow window(unsigned h0, unsigned h1, unsigned s0, unsigned s1, unsigned v0, unsigned v1, bool wrap) {
  ColourWindow w = {h0, h1, s0, s1, v0, v1};
  w.hueWrap = wrap;
  return w;
}

// Discs and boxes of the palette's colours on a ground of one of them, with
// pixel noise of any colour.
cv::Mat randomFrame(std::mt19937& random, const std::vector<cv::Vec3b>& palette) {
  auto colour = [&] { return cv::Scalar(palette[random() % palette.size()]); };
  cv::Mat frame(480, 640, CV_8UC3, colour());
  for (int k = 0; k < 40; ++k) {
    const cv::Point at(random() % 700 - 30, random() % 540 - 30);
    if (k % 2) {
      cv::circle(frame, at, 3 + random() % 60, colour(), cv::FILLED);
    } else {
      cv::rectangle(frame, at, at + cv::Point(random() % 120, random() % 120), colour(), cv::FILLED);
    }
  }
  for (int k = 0; k < 3000; ++k) frame.at<cv::Vec3b>(random() % 480, random() % 640) = cv::Vec3b(random(), random(), random());
  return frame;
}

// A window round colour's HSV, wide by random margins, round 0 where its
// hue range crosses it.
ColourWindow windowRound(const cv::Vec3b& colour, std::mt19937& random) {
  cv::Mat hsv;
  cv::cvtColor(cv::Mat(1, 1, CV_8UC3, cv::Scalar(colour)), hsv, cv::COLOR_BGR2HSV);
  const cv::Vec3b c = hsv.at<cv::Vec3b>(0, 0);
  const int dh = 1 + random() % 15, ds = 1 + random() % 60, dv = 1 + random() % 60;
  const int h0 = c[0] - dh, h1 = c[0] + dh;
  return window(h0 < 0 ? h0 + 180 : h0, h1 > 179 ? h1 - 180 : h1, std::max(0, c[1] - ds), c[1] + ds,
                std::max(0, c[2] - dv), c[2] + dv, true);
}

// Runs the windows together and each alone on frames; every signature's
// blobs must be the window's own. Returns how many windows found blobs.
int expectEachWindowsOwnBlobs(const std::vector<ColourWindow>& windows, const std::vector<cv::Mat>& frames,
                              unsigned minArea) {
  std::vector<bool> found(windows.size(), false);
  FramePipeline together;
  setUpFramePipeline(together, frames[0].size(), windows[0]);
  together.minArea = minArea;
  SignatureFrame signatures;
  setUpSignatureFrame(signatures, together, std::vector<ColourWindow>(windows.begin() + 1, windows.end()));
  EXPECT_EQ(signatureCount(signatures), static_cast<int>(windows.size()));
  std::vector<FramePipeline> alone(windows.size());
  for (std::size_t k = 0; k < windows.size(); ++k) {
    setUpFramePipeline(alone[k], frames[0].size(), windows[k]);
    alone[k].minArea = minArea;
  }
  for (std::size_t i = 0; i < frames.size(); ++i) {
    processSignatures(together, signatures, frames[i]);
    for (std::size_t k = 0; k < windows.size(); ++k) {
      SCOPED_TRACE(testing::Message() << "frame " << i << ", signature " << k + 1);
      processFrame(alone[k], frames[i]);
      expectSameBlobs(signatureBlobs(together, signatures, static_cast<int>(k) + 1), alone[k].blobs);
      if (!alone[k].blobs.empty()) found[k] = true;
    }
    EXPECT_TRUE(sameBytes(together.mask, alone[0].mask)) << "frame " << i;
    EXPECT_TRUE(sameBytes(together.labels, alone[0].labels)) << "frame " << i;
    EXPECT_TRUE(sameBytes(together.working, alone[0].working)) << "frame " << i;
    if (testing::Test::HasFailure()) break;
  }
  return static_cast<int>(std::count(found.begin(), found.end(), true));
}

TEST(SignatureFrame, EverySignatureGetsItsOwnWindowsBlobsOnTheDemoClip) {
  const std::vector<cv::Mat> demo = demoClipFrames(MAKE_CLIP_PATH);
  ASSERT_EQ(demo.size(), 15u);
  std::vector<cv::Mat> frames = demo;
  frames.push_back(severalTargetsFrame(demo[3]));
  frames.push_back(noiseFrame());
  const std::vector<ColourWindow> windows = {
      demoWindow,
      window(170, 20, 150, 255, 120, 255, true),  // round 0, the discs too
      window(0, 180, 0, 60, 0, 255, false),       // greys of the ground
      window(0, 0xFFFFFFFFu, 0, 0xFFFFFFFFu, 0, 0xFFFFFFFFu, false),  // everything
      window(30, 10, 0, 255, 0, 255, false),      // nothing: no wrap without the flag
      window(5, 25, 60, 140, 80, 210, true),      // the brown blotches
      window(0, 180, 0, 10, 85, 95, false),       // the grey lines, among others
      window(15, 18, 250, 255, 250, 255, true),   // the disc's own orange
  };
  EXPECT_EQ(expectEachWindowsOwnBlobs(windows, frames, 0), 7) << "all but the empty window find blobs";
}

TEST(SignatureFrame, EverySignatureGetsItsOwnWindowsBlobsOnRandomFrames) {
  std::mt19937 random(27);
  for (int round = 0; round < 3; ++round) {
    std::vector<cv::Vec3b> palette;
    for (int k = 0; k < 10; ++k) palette.push_back(cv::Vec3b(random(), random(), random()));
    std::vector<cv::Mat> frames;
    for (int k = 0; k < 4; ++k) frames.push_back(randomFrame(random, palette));
    const int count = 2 + round * 3;
    std::vector<ColourWindow> windows;
    for (int k = 0; k < count; ++k) windows.push_back(windowRound(palette[k], random));
    SCOPED_TRACE(testing::Message() << "round " << round);
    EXPECT_GE(expectEachWindowsOwnBlobs(windows, frames, round * 20), count - 1);
  }
}

// A window changed between frames, signature 1's as the others', is the
// one the next frame runs with: every signature's blobs are then those of a
// run set up with the new windows, on the one-window road and on several.
TEST(SignatureFrame, AWindowSetBetweenFramesIsTheOneTheNextFrameRunsWith) {
  const std::vector<cv::Mat> demo = demoClipFrames(MAKE_CLIP_PATH);
  ASSERT_EQ(demo.size(), 15u);
  const std::vector<ColourWindow> before = {demoWindow, window(0, 180, 0, 60, 0, 255, false),
                                            window(5, 25, 60, 140, 80, 210, true)};
  const std::vector<ColourWindow> after = {window(5, 25, 60, 140, 80, 210, false), demoWindow,
                                           window(0, 180, 0, 10, 85, 95, false)};
  for (std::size_t count : {std::size_t(1), before.size()}) {
    SCOPED_TRACE(testing::Message() << count << " signatures");
    FramePipeline together;
    setUpFramePipeline(together, demo[0].size(), before[0]);
    SignatureFrame signatures;
    setUpSignatureFrame(signatures, together, std::vector<ColourWindow>(before.begin() + 1, before.begin() + count));
    processSignatures(together, signatures, demo[0]);
    for (std::size_t k = 0; k < count; ++k) {
      const int signature = static_cast<int>(k) + 1;
      EXPECT_TRUE(sameColourWindow(signatureWindow(signatures, signature), before[k]));
      EXPECT_TRUE(setSignatureWindow(signatures, signature, after[k]));
      EXPECT_FALSE(setSignatureWindow(signatures, signature, after[k])) << "the same window again is no change";
    }
    for (std::size_t i = 1; i < demo.size(); i += 4) {
      processSignatures(together, signatures, demo[i]);
      for (std::size_t k = 0; k < count; ++k) {
        SCOPED_TRACE(testing::Message() << "frame " << i << ", signature " << k + 1);
        FramePipeline alone;
        setUpFramePipeline(alone, demo[i].size(), after[k]);
        processFrame(alone, demo[i]);
        expectSameBlobs(signatureBlobs(together, signatures, static_cast<int>(k) + 1), alone.blobs);
        if (k == 0) {
          EXPECT_TRUE(sameBytes(together.mask, alone.mask));
        }
      }
    }
  }
}

}  // namespace

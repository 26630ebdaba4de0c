// The frame unit against the road of a frame as it was first written (OpenCV's
// median filter, the per-pixel labelling, the paint pass with a palette
// map): on the demo clip's processed frames, a frame with several targets
// and a noise frame, every output is the same bit for bit: the mask, the
// label image, every field of every blob record, the chosen blob, the
// rendered frame and the bytes of both snapshots.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "bench/baseline/baseline_frame.h"
#include "support/blob_checks.h"
#include "support/file_contents.h"
#include "track/frame_pipeline.h"
#include "bench/baseline/sample_frames.h"
#include "io/snapshot.h"
#include "support/temp_dir.h"

namespace {

bool sameBytes(const cv::Mat& a, const cv::Mat& b) {
  if (a.size() != b.size() || a.type() != b.type()) return false;
  for (int y = 0; y < a.rows; ++y) {
    if (std::memcmp(a.ptr(y), b.ptr(y), a.cols * a.elemSize()) != 0) return false;
  }
  return true;
}

// Every field of every record; the central moments too unless withCentralMoments
// is false (only the picture's axes compute them).
void expectSameRecords(const CvBlobs& actual, const CvBlobs& expected, bool withCentralMoments = true) {
  ASSERT_EQ(actual.size(), expected.size());
  for (CvBlobs::const_iterator a = actual.begin(), e = expected.begin(); a != actual.end(); ++a, ++e) {
    SCOPED_TRACE(testing::Message() << "blob " << e->first);
    const CvBlob& x = *a->second;
    const CvBlob& y = *e->second;
    ASSERT_EQ(a->first, e->first);
    expectSameRecord(x, y, withCentralMoments);
    if (!withCentralMoments) {
      EXPECT_FALSE(x.centralMoments);
    }
    EXPECT_EQ(x.parent, nullptr);
    EXPECT_EQ(y.parent, nullptr);
  }
}

struct Road {
  const char* name;
  ColourWindow window;
  std::vector<cv::Mat> frames;
};

TEST(FrameExactness, TheFrameUnitGivesTheFirstRoadsOutputsBitForBit) {
  const std::vector<cv::Mat> demo = demoClipFrames(MAKE_CLIP_PATH);
  ASSERT_EQ(demo.size(), 15u) << "the demo clip's processed frames";
  const ColourWindow everything = {0, 0xFFFFFFFFu, 0, 0xFFFFFFFFu, 0, 0xFFFFFFFFu};
  const ColourWindow nothing = {30, 10, 0, 255, 0, 255};
  ColourWindow aroundZero = {170, 20, 150, 255, 120, 255};  // takes the orange discs too
  aroundZero.hueWrap = true;
  const Road roads[] = {
      {"demo clip", demoWindow, demo},
      {"several targets, noise, demo again", demoWindow, {severalTargetsFrame(demo[3]), noiseFrame(), demo[0]}},
      {"window passing everything", everything, {demo[5], noiseFrame()}},
      {"empty window", nothing, {demo[5]}},
      {"hue window wrapped round 0", aroundZero, {demo[2], severalTargetsFrame(demo[9])}},
  };
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  size_t mostBlobs = 0;
  for (const Road& road : roads) {
    FramePipeline fast, plain;
    setUpFramePipeline(fast, road.frames[0].size(), road.window);
    setUpFramePipeline(plain, road.frames[0].size(), road.window);
    for (size_t i = 0; i < road.frames.size(); ++i) {
      SCOPED_TRACE(testing::Message() << road.name << ", frame " << i);
      const CvBlob* chosen = processFrame(fast, road.frames[i]);
      const CvBlob* expected = baselineProcessFrame(plain, road.frames[i]);
      ASSERT_EQ(chosen == nullptr, expected == nullptr);
      if (chosen) {
        EXPECT_EQ(chosen->label, expected->label);
      }
      EXPECT_TRUE(sameBytes(fast.mask, plain.mask)) << "mask";
      EXPECT_TRUE(sameBytes(fast.labels, plain.labels)) << "label image";
      EXPECT_TRUE(sameBytes(fast.working, plain.working)) << "rendered frame";
      expectSameRecords(fast.blobs, plain.blobs);
      mostBlobs = std::max(mostBlobs, plain.blobs.size());
      EXPECT_EQ(snapshotBytes(fast.mask, dir.file("fast-mask.jpg")), snapshotBytes(plain.mask, dir.file("mask.jpg")));
      EXPECT_EQ(snapshotBytes(fast.working, dir.file("fast-blob.jpg")),
                snapshotBytes(plain.working, dir.file("blob.jpg")));
      if (testing::Test::HasFailure()) return;
    }
  }
  // The several-targets frame gives several blobs (the noise frame's
  // smoothing joins its specks into few large regions).
  EXPECT_GE(mostBlobs, 5u);
}

// Without the picture no label image is written: the blobs are labelled
// from the mask's runs round its foreground alone. The mask, the chosen
// blob and every record are still the first road's, and a road in a
// region gives the records of the same road drawing its picture.
TEST(FrameExactness, WithoutThePictureTheBlobsAreTheFirstRoadsBitForBit) {
  const std::vector<cv::Mat> demo = demoClipFrames(MAKE_CLIP_PATH);
  ASSERT_EQ(demo.size(), 15u);
  const ColourWindow everything = {0, 0xFFFFFFFFu, 0, 0xFFFFFFFFu, 0, 0xFFFFFFFFu};
  const std::vector<cv::Mat> frames = {demo[0], demo[7], demo[14], severalTargetsFrame(demo[3]), noiseFrame(),
                                       demo[5]};
  const ColourWindow windows[] = {demoWindow, everything};
  const cv::Rect regions[] = {cv::Rect(), cv::Rect(0, 0, 200, 150), cv::Rect(150, 100, 300, 260),
                              cv::Rect(3, 401, 637, 79)};
  for (const ColourWindow& window : windows) {
    for (const cv::Rect& region : regions) {
      FramePipeline fast, drawn, plain;
      for (FramePipeline* p : {&fast, &drawn, &plain}) {
        setUpFramePipeline(*p, frames[0].size(), window);
        p->region = region;
      }
      fast.drawsPicture = false;
      for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "window " << (&window - windows) << ", region " << region << ", frame " << i);
        const CvBlob* chosen = processFrame(fast, frames[i]);
        const CvBlob* expected =
            region.empty() ? baselineProcessFrame(plain, frames[i]) : processFrame(drawn, frames[i]);
        const FramePipeline& reference = region.empty() ? plain : drawn;
        ASSERT_EQ(chosen == nullptr, expected == nullptr);
        if (chosen) {
          EXPECT_EQ(chosen->label, expected->label);
        }
        EXPECT_TRUE(sameBytes(fast.mask, reference.mask)) << "mask";
        expectSameRecords(fast.blobs, reference.blobs, false);
        if (testing::Test::HasFailure()) return;
      }
    }
  }
}

}  // namespace

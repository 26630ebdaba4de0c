// A frame's targets: without the new settings the decision is decideFrame's
// and the targets are its blobs; reports measure fullness, aspect and
// angle; the filters; several signatures and the hold through frames.
#include <gtest/gtest.h>

#include <vector>

#include <opencv2/imgproc.hpp>

#include "bench/baseline/sample_frames.h"
#include "targets/frame_targets.h"

namespace {

// Runs decideFrame and decideTargets side by side over the same frames. Each has its own pipeline,
// because a pipeline keeps the blobs of its latest frame and those of the plain one are the
// expected values here.
TEST(FrameTargets, WithoutTheNewSettingsTheDecisionIsTheOneWindowsOwn) {
  const std::vector<cv::Mat> demo = demoClipFrames(MAKE_CLIP_PATH);
  ASSERT_EQ(demo.size(), 15u);
  std::vector<cv::Mat> frames = demo;
  frames.push_back(severalTargetsFrame(demo[3]));
  frames.push_back(noiseFrame());
  const CvPoint2D64f reference = {300, 200};
  FramePipeline plain, ours;
  setUpFramePipeline(plain, frames[0].size(), demoWindow);
  setUpFramePipeline(ours, frames[0].size(), demoWindow);
  TargetRun run;
  setUpTargets(run, ours, TargetSettings());
  // These record that the frames included one without blobs and one with at least five. Without
  // them the comparisons could pass on frames that never reach those cases.
  bool sawNone = false, sawSeveral = false;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "frame " << i);
    const FrameDecision expected = decideFrame(plain, frames[i], reference);
    const FrameDecision actual = decideTargets(run, ours, frames[i], reference);
    // Both must agree on whether there is a target before the labels are read, or one of the
    // pointers could be null. The labels are compared, not the pointers, since the blobs belong to
    // different pipelines.
    ASSERT_EQ(actual.chosen == nullptr, expected.chosen == nullptr);
    if (expected.chosen) {
      EXPECT_EQ(actual.chosen->label, expected.chosen->label);
    }
    EXPECT_EQ(actual.steering.left, expected.steering.left);
    EXPECT_EQ(actual.steering.right, expected.steering.right);
    EXPECT_EQ(actual.steering.bearing, expected.steering.bearing);
    std::vector<const CvBlob*> blobs;
    // The blobs are kept in a map by label, so this list is in rising label order, and the targets
    // are expected in the same order.
    for (const auto& entry : plain.blobs) blobs.push_back(entry.second);
    std::size_t seen = 0;
    for (const TargetReport& t : run.targets) {
      if (t.lost != 0) continue;
      // Stops the test before an extra target would index past the list; the count checked after
      // the loop catches a missing one.
      ASSERT_LT(seen, blobs.size());
      const CvBlob& b = *blobs[seen++];
      EXPECT_EQ(t.signature, 1);
      EXPECT_EQ(t.area, b.area);
      EXPECT_EQ(t.centroid.x, b.centroid.x);
      EXPECT_EQ(t.centroid.y, b.centroid.y);
      EXPECT_EQ(t.minx, static_cast<int>(b.minx));
      EXPECT_EQ(t.maxy, static_cast<int>(b.maxy));
      EXPECT_EQ(t.bearing, steeringLaw(b.centroid, reference).bearing);
    }
    EXPECT_EQ(seen, blobs.size());
    EXPECT_EQ(run.steerId >= 0, expected.chosen != nullptr);
    sawNone = sawNone || blobs.empty();
    sawSeveral = sawSeveral || blobs.size() >= 5;
  }
  EXPECT_TRUE(sawNone) << "the disc is out of view in some frames";
  EXPECT_TRUE(sawSeveral);
}

// The one blob of a mask drawn by draw.
TargetReport reportOfShape(void (*draw)(cv::Mat&)) {
  // The IplImage headers made below share the pixels of these two matrices, so both must stay
  // alive until the labelling is done.
  cv::Mat mask(120, 160, CV_8UC1, cv::Scalar(0));
  draw(mask);
  cv::Mat labels(mask.size(), CV_32FC1);
  IplImage maskImage = cvIplImage(mask), labelImage = cvIplImage(labels);
  CvBlobs blobs;
  cvLabel(&maskImage, &labelImage, blobs);
  EXPECT_EQ(blobs.size(), 1u);
  // The report is taken by value before the next call deletes the records the map points to.
  const TargetReport report = reportBlob(*blobs.begin()->second, 3, CvPoint2D64f{320, 240});
  deleteBlobRecords(blobs);
  return report;
}

TEST(FrameTargets, ReportsMeasureFullnessAspectAndAngle) {
  // The rectangle covers x 10 to 49 and y 20 to 39: 800 pixels in a box of 40 by 20, so fullness
  // is 1, aspect 40 / 20 = 2 and the centroid's x (10 + 49) / 2 = 29.5.
  const TargetReport wide = reportOfShape([](cv::Mat& m) { cv::rectangle(m, cv::Rect(10, 20, 40, 20), 255, cv::FILLED); });
  EXPECT_EQ(wide.signature, 3);
  EXPECT_EQ(wide.minx, 10);
  EXPECT_EQ(wide.maxx, 49);
  EXPECT_EQ(wide.miny, 20);
  EXPECT_EQ(wide.maxy, 39);
  EXPECT_DOUBLE_EQ(wide.fullness, 1.0);
  EXPECT_DOUBLE_EQ(wide.aspect, 2.0);
  EXPECT_NEAR(wide.angle, 0.0, 1e-9);
  EXPECT_DOUBLE_EQ(wide.centroid.x, 29.5);

  const TargetReport tall = reportOfShape([](cv::Mat& m) { cv::rectangle(m, cv::Rect(100, 10, 10, 50), 255, cv::FILLED); });
  EXPECT_DOUBLE_EQ(tall.aspect, 0.2);
  // A vertical axis can be given as 90 or as -90, so only the size of the angle is checked.
  EXPECT_NEAR(std::abs(tall.angle), 90.0, 1e-9);

  const TargetReport disc = reportOfShape([](cv::Mat& m) { cv::circle(m, cv::Point(80, 60), 40, 255, cv::FILLED); });
  // A disc fills pi / 4, about 0.785, of its square box; the tolerance allows for its stepped
  // pixel edge.
  EXPECT_NEAR(disc.fullness, CV_PI / 4, 0.02);
  EXPECT_DOUBLE_EQ(disc.aspect, 1.0);

  const TargetReport diagonal = reportOfShape([](cv::Mat& m) { cv::line(m, cv::Point(20, 20), cv::Point(100, 100), 255, 5); });
  // The line falls to the right in the image and its angle is positive, so this angle grows
  // clockwise on the screen, the opposite sense to a code's angle.
  EXPECT_NEAR(diagonal.angle, 45.0, 1.0);
  EXPECT_LT(diagonal.fullness, 0.2);
}

TEST(FrameTargets, FiltersTakeFullnessAndAspectInclusive) {
  TargetSettings settings;
  settings.minFullness = 0.5;
  settings.minAspect = 0.5;
  settings.maxAspect = 2;
  struct Case {
    // The values 0.5 and 2 sit exactly on the limits and must pass, while those 0.01 beyond them
    // must not.
    double fullness, aspect;
    bool passes;
  } const cases[] = {{0.5, 1, true}, {0.49, 1, false}, {1, 0.5, true}, {1, 2, true}, {1, 2.01, false}, {1, 0.49, false}};
  for (const Case& c : cases) {
    TargetReport t;
    t.fullness = c.fullness;
    t.aspect = c.aspect;
    EXPECT_EQ(passesTargetFilters(t, settings), c.passes) << c.fullness << " " << c.aspect;
  }
  // With default settings the filters let even a default report through, so they take effect only
  // when set.
  EXPECT_TRUE(passesTargetFilters(TargetReport(), TargetSettings()));
}

TEST(FrameTargets, SignaturesInPriorityAndTheHoldThroughFrames) {
  const std::vector<cv::Mat> demo = demoClipFrames(MAKE_CLIP_PATH);
  ASSERT_EQ(demo.size(), 15u);
  // The demo frame with a small blue disc: signature 2.
  cv::Mat withBlue = demo[0].clone();
  cv::circle(withBlue, cv::Point(500, 100), 15, cv::Scalar(255, 60, 40), cv::FILLED);
  const cv::Mat empty(demo[0].size(), CV_8UC3, cv::Scalar(128, 128, 128));
  // In OpenCV's 8-bit HSV the disc drawn above has a hue of about 117, saturation 215 and value
  // 255, inside each of these ranges.
  ColourWindow blue = {110, 125, 150, 255, 120, 255};
  blue.hueWrap = true;
  TargetSettings settings;
  settings.signatures = {blue};
  // The order is the priority: signature 2 comes before 1, so the blue disc is chosen while the
  // orange one is also in view.
  settings.choice.signatures = {2, 1};
  settings.holdFrames = 2;
  FramePipeline pipeline;
  setUpFramePipeline(pipeline, demo[0].size(), demoWindow);
  TargetRun run;
  setUpTargets(run, pipeline, settings);
  const CvPoint2D64f reference = defaultReferencePoint;

  FrameDecision d = decideTargets(run, pipeline, withBlue, reference);
  ASSERT_NE(d.chosen, nullptr);
  EXPECT_NEAR(d.chosen->centroid.x, 500, 0.5);
  ASSERT_EQ(run.targets.size(), 2u);
  EXPECT_EQ(run.targets[0].signature, 1);
  EXPECT_EQ(run.targets[1].signature, 2);
  EXPECT_EQ(run.steerId, run.targets[1].id);
  // Kept apart from d, which the loop below overwrites, as the command that the held frames must
  // repeat.
  const SteeringResult towardBlue = steeringLaw(d.chosen->centroid, reference);
  EXPECT_EQ(d.steering.left, towardBlue.left);

  // Two frames of nothing repeat the command, the third stops.
  for (int k = 1; k <= 3; ++k) {
    // With holdFrames at 2, k = 1 and 2 repeat the command and k = 3 gives 0 for both sides. Even
    // while holding there is no chosen target and steerId is -1, so the repeated command must not
    // be taken as a sign that something is in view.
    d = decideTargets(run, pipeline, empty, reference);
    EXPECT_EQ(d.chosen, nullptr);
    EXPECT_EQ(run.steerId, -1);
    EXPECT_EQ(run.hold.lostFrames, k);
    EXPECT_EQ(run.holding, k <= 2);
    EXPECT_EQ(d.steering.left, k <= 2 ? towardBlue.left : 0) << k;
    EXPECT_EQ(d.steering.right, k <= 2 ? towardBlue.right : 0) << k;
    ASSERT_EQ(run.targets.size(), 2u);
    EXPECT_EQ(run.targets[0].lost, k);  // the tracks missed, still reported
  }
  // Without the blue disc, the orange one.
  d = decideTargets(run, pipeline, demo[0], reference);
  ASSERT_NE(d.chosen, nullptr);
  EXPECT_EQ(run.steerId, run.targets[0].id);
  EXPECT_EQ(run.targets[0].signature, 1);
  // The orange disc was seen in the first frame and again in this one. The three empty frames
  // between neither add to the age nor end the track.
  EXPECT_EQ(run.targets[0].age, 2);
}

}  // namespace

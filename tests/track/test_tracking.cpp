// The tracking settings and one frame's decision: the reference point the
// settings give for a frame size, the area bounds applied, and the steering
// toward the largest blob, or the stop command's values without one.
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "support/test_app_support.h"
#include "track/tracking.h"

namespace {

// Selects the clips' target colour (hue 60, saturation 204, value 200).
const ColourWindow green = {50, 70, 120, 255, 100, 255};

TEST(TrackingSettings, TheReferencePointForTheFrame) {
  struct Case {
    ReferenceKind kind;
    CvPoint2D64f point;
    double x, y;
  };
  const Case cases[] = {
      {referenceDefault, defaultReferencePoint, 320.0, 240.0},
      {referenceFixed, cvPoint2D64f(10.5, -3.0), 10.5, -3.0},
      // Half the width and height of a 641x481 frame, not the default.
      {referenceFrameCentre, defaultReferencePoint, 320.5, 240.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    TrackingSettings settings;
    settings.window = green;
    settings.referenceKind = c.kind;
    settings.referencePoint = c.point;
    FramePipeline pipeline;
    const CvPoint2D64f reference = setUpTracking(pipeline, cv::Size(641, 481), settings);
    EXPECT_EQ(reference.x, c.x);
    EXPECT_EQ(reference.y, c.y);
    EXPECT_EQ(pipeline.working.size(), cv::Size(641, 481));
  }
}

TEST(FrameDecision, SteersTowardTheLargestBlobWithinTheAreaBounds) {
  // A large target straight right of (320, 240) and a small one straight
  // left of it.
  const cv::Mat frame =
      drawFrame(cv::Size(640, 480), ClipFrame{{cv::Rect(500, 220, 41, 41), cv::Rect(115, 235, 11, 11)}});
  TrackingSettings settings;
  settings.window = green;
  FramePipeline pipeline;
  CvPoint2D64f reference = setUpTracking(pipeline, frame.size(), settings);

  // Straight right: bearing 0, offset 180, left 180 + 50.
  const FrameDecision right = decideFrame(pipeline, frame, reference);
  ASSERT_NE(right.chosen, nullptr);
  EXPECT_DOUBLE_EQ(right.chosen->centroid.x, 520.0);
  EXPECT_EQ(right.steering.integerBearing, 0);
  EXPECT_EQ(right.steering.left, 230);
  EXPECT_EQ(right.steering.right, -230);

  // Without the large one the small one is chosen: straight left lies in
  // the dead zone, so the blob is chosen but the command values are 0.
  settings.maxArea = 1000;
  reference = setUpTracking(pipeline, frame.size(), settings);
  const FrameDecision left = decideFrame(pipeline, frame, reference);
  ASSERT_NE(left.chosen, nullptr);
  EXPECT_DOUBLE_EQ(left.chosen->centroid.x, 120.0);
  EXPECT_EQ(left.steering.integerBearing, 180);
  EXPECT_EQ(left.steering.left, 0);
  EXPECT_EQ(left.steering.right, 0);

  // Nothing within the bounds: no blob, the stop command's values.
  settings.minArea = 500;
  reference = setUpTracking(pipeline, frame.size(), settings);
  const FrameDecision none = decideFrame(pipeline, frame, reference);
  EXPECT_EQ(none.chosen, nullptr);
  EXPECT_EQ(none.steering.left, 0);
  EXPECT_EQ(none.steering.right, 0);
  EXPECT_EQ(none.steering.bearing, 0.0f);
}

}  // namespace

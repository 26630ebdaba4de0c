// The tuning core on small pictures drawn for each case: circular hue
// statistics, suggested windows, one frame's command and the overlay when no
// blob is chosen. The built program on the full test picture is in
// test_tune_e2e.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "support/test_app_support.h"
#include "tuning/core/tuning.h"

namespace {

// A row of pixels of the given hues at full saturation and value, drawn in
// HSV and converted, with a check that each converts back to its hue.
cv::Mat hueStrip(const std::vector<int>& hues) {
  cv::Mat hsv(1, static_cast<int>(hues.size()), CV_8UC3);
  for (std::size_t i = 0; i < hues.size(); ++i) {
    hsv.at<cv::Vec3b>(0, static_cast<int>(i)) = cv::Vec3b(hues[i], 255, 255);
  }
  cv::Mat bgr, back;
  cv::cvtColor(hsv, bgr, cv::COLOR_HSV2BGR);
  cv::cvtColor(bgr, back, cv::COLOR_BGR2HSV);
  for (std::size_t i = 0; i < hues.size(); ++i) {
    EXPECT_EQ(back.at<cv::Vec3b>(0, static_cast<int>(i))[0], hues[i]) << "fixture hue " << hues[i];
  }
  return bgr;
}

std::vector<int> run(int first, int count) {
  std::vector<int> hues;
  for (int k = 0; k < count; ++k) hues.push_back((first + k) % 180);
  return hues;
}

TEST(SummariseRegion, HueIsCircular) {
  struct Case {
    const char* what;
    std::vector<int> hues;
    ChannelSummary expected;  // nearest rank of 20 hues: p5 1st, median 10th, p95 19th
    bool acrossZero;
  };
  const Case cases[] = {
      {"170 to 9, across 0/180", run(170, 20), {170, 170, 179, 8, 9}, true},
      {"10 to 29", run(10, 20), {10, 10, 19, 28, 29}, false},
      // The two ends of the hue scale, far apart as numbers, are neighbours.
      {"178, 179, 0 and 1, five times each", [] {
         std::vector<int> h;
         for (int k = 0; k < 5; ++k) h.insert(h.end(), {178, 179, 0, 1});
         return h;
       }(), {178, 178, 179, 1, 1}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const cv::Mat strip = hueStrip(c.hues);
    const RegionSummary s = summariseRegion(strip, cv::Rect(0, 0, strip.cols, 1));
    EXPECT_EQ(s.pixels, static_cast<int>(c.hues.size()));
    EXPECT_EQ(s.hueAcrossZero, c.acrossZero);
    EXPECT_EQ(s.hue.min, c.expected.min);
    EXPECT_EQ(s.hue.p5, c.expected.p5);
    EXPECT_EQ(s.hue.median, c.expected.median);
    EXPECT_EQ(s.hue.p95, c.expected.p95);
    EXPECT_EQ(s.hue.max, c.expected.max);
    EXPECT_EQ(s.saturation.min, 255);
    EXPECT_EQ(s.value.max, 255);
  }
  // A region partly outside is clipped; one wholly outside is empty.
  const cv::Mat strip = hueStrip(run(10, 20));
  EXPECT_EQ(summariseRegion(strip, cv::Rect(15, 0, 10, 3)).pixels, 5);
  EXPECT_EQ(summariseRegion(strip, cv::Rect(30, 0, 10, 3)).pixels, 0);
  EXPECT_TRUE(suggestWindows(strip, cv::Rect(30, 0, 10, 3)).empty());
}

TEST(SuggestWindows, StopAtTheRestOfThePicture) {
  // Left half hue 20, right half hue 30, same saturation and value: a
  // region on the left gets a hue window that grows toward 30 but stops
  // short of it, and grows freely toward lower hues.
  cv::Mat hsv(40, 80, CV_8UC3, cv::Scalar(20, 200, 200));
  hsv(cv::Rect(40, 0, 40, 40)).setTo(cv::Scalar(30, 200, 200));
  cv::Mat bgr;
  cv::cvtColor(hsv, bgr, cv::COLOR_HSV2BGR);
  const std::vector<ColourWindow> windows = suggestWindows(bgr, cv::Rect(5, 5, 20, 20));
  ASSERT_EQ(windows.size(), 1u);
  const ColourWindow& w = windows[0];
  EXPECT_LT(w.hMin, 20u);
  EXPECT_GE(w.hMax, 20u);
  EXPECT_LT(w.hMax, 30u);
  EXPECT_LE(w.sMin, 200u);
  EXPECT_GE(w.sMax, 200u);
  const WindowFit fit = measureWindow(bgr, w, cv::Rect(5, 5, 20, 20));
  EXPECT_EQ(fit.regionShare, 1.0);
  // The rest: 80 * 40 - 400 pixels, of which the left half's 1600 - 400.
  EXPECT_DOUBLE_EQ(fit.restShare, 1200.0 / 2800.0);
}

TEST(SuggestWindows, FollowTheColourNotTheGreysAroundIt) {
  // Three fifths of the region grey (hue 0, saturation 0), the rest green:
  // the window is the green's, with the greys left out by saturation.
  cv::Mat hsv(40, 40, CV_8UC3, cv::Scalar(0, 0, 128));
  hsv(cv::Rect(24, 0, 16, 40)).setTo(cv::Scalar(60, 200, 200));
  cv::Mat bgr;
  cv::cvtColor(hsv, bgr, cv::COLOR_HSV2BGR);
  const std::vector<ColourWindow> windows = suggestWindows(bgr, cv::Rect(0, 0, 40, 40));
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_GT(windows[0].hMin, 0u);
  EXPECT_LE(windows[0].hMin, 60u);
  EXPECT_GE(windows[0].hMax, 60u);
  EXPECT_GT(windows[0].sMin, 0u);
  const WindowFit fit = measureWindow(bgr, windows[0], cv::Rect(0, 0, 40, 40));
  EXPECT_DOUBLE_EQ(fit.regionShare, 16.0 / 40.0);
}

TEST(MeasureWindow, CountsWhatHuepilotsRangeTestPasses) {
  const cv::Mat strip = hueStrip(run(170, 20));  // 170..179, 0..9
  const cv::Rect all(0, 0, 20, 1);
  ColourWindow wrapped = {175, 4, 0, 255, 0, 255};
  // hMin above hMax selects nothing, unless the window wraps.
  EXPECT_EQ(measureWindow(strip, wrapped, all).regionShare, 0.0);
  wrapped.hueWrap = true;
  EXPECT_DOUBLE_EQ(measureWindow(strip, wrapped, all).regionShare, 10.0 / 20.0);
  const ColourWindow plain = {175, 179, 0, 255, 0, 255};
  EXPECT_DOUBLE_EQ(measureWindow(strip, plain, all).regionShare, 5.0 / 20.0);
  EXPECT_DOUBLE_EQ(measureWindow(strip, plain, cv::Rect(0, 0, 10, 1)).restShare, 0.0);
}

TEST(HuepilotCommandLine, IsTheSevenValuesWithDebugOff) {
  EXPECT_EQ(huepilotCommandLine(ColourWindow{4, 26, 172, 255, 160, 4294967295u}),
            "huepilot 4 26 172 255 160 4294967295 0");
  EXPECT_EQ(huepilotCommandLine(ColourWindow{170, 8, 150, 255, 100, 255, true}),
            "huepilot --hue-wrap 170 8 150 255 100 255 0");
}

TEST(TuneFrame, ChoosesTheLargestBlobAndItsCommand) {
  const ColourWindow green = {50, 70, 120, 255, 100, 255};
  FramePipeline pipeline;
  // Targets around (520, 240) and (100, 60) on a 640x480 frame.
  const cv::Mat frame =
      drawFrame(cv::Size(640, 480), ClipFrame{{cv::Rect(500, 220, 41, 41), cv::Rect(95, 55, 11, 11)}});
  setUpFramePipeline(pipeline, frame.size(), green);
  const TuningResult result = tuneFrame(pipeline, frame);
  EXPECT_EQ(result.blobCount, 2);
  ASSERT_NE(result.decision.chosen, nullptr);
  EXPECT_DOUBLE_EQ(result.decision.chosen->centroid.x, 520.0);
  // Straight right of (320, 240): bearing 0, offset 180, left 180 + 50.
  EXPECT_EQ(result.decision.steering.integerBearing, 0);
  EXPECT_EQ(result.command, "D,230,-230");

  const TuningResult none = tuneFrame(pipeline, drawFrame(frame.size(), ClipFrame{}));
  EXPECT_EQ(none.blobCount, 0);
  EXPECT_EQ(none.decision.chosen, nullptr);
  EXPECT_EQ(none.command, "D,0,0");

  // With nothing chosen the overlay has the reference point and the dead
  // zone but no line to a centroid.
  cv::Mat overlay = pipeline.working.clone();
  drawTuningOverlay(overlay, none);
  EXPECT_EQ(overlay.at<cv::Vec3b>(240, 320), cv::Vec3b(255, 0, 255));
  cv::Mat yellow;
  cv::inRange(overlay, cv::Scalar(0, 255, 255), cv::Scalar(0, 255, 255), yellow);
  EXPECT_EQ(cv::countNonZero(yellow), 0);
  cv::Mat cyan;
  cv::inRange(overlay, cv::Scalar(255, 255, 0), cv::Scalar(255, 255, 0), cyan);
  EXPECT_GT(cv::countNonZero(cyan), 2 * 300);

  // From another reference point the bearing and the marks move with it:
  // the target (520, 240) seen from (520, 100) lies straight below, at 90
  // degrees, offset 90.
  const TuningResult below = tuneFrame(pipeline, frame, cvPoint2D64f(520, 100));
  EXPECT_EQ(below.decision.steering.integerBearing, 90);
  EXPECT_EQ(below.command, "D,140,-140");
  cv::Mat moved = pipeline.working.clone();
  drawTuningOverlay(moved, below);
  EXPECT_EQ(moved.at<cv::Vec3b>(100, 520), cv::Vec3b(255, 0, 255));
  EXPECT_NE(moved.at<cv::Vec3b>(240, 320), cv::Vec3b(255, 0, 255));
  EXPECT_EQ(moved.at<cv::Vec3b>(170, 520), cv::Vec3b(0, 255, 255));  // on the line down to the centroid
}

}  // namespace

// A signature's window widened by a region's colours or narrowed to leave
// them out, its middle colour, and the targets' marks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tuning/core/signature_tuning.h"
#include "targets/target_marks.h"

namespace {

std::string text(const ColourWindow& w) { return colourWindowArguments(w); }

TEST(SignatureTuning, AddingARegionTakesTheShortestArcAndBothRanges) {
  struct Case {
    ColourWindow window, region;
    std::string added;
  } cases[] = {
      {{50, 70, 150, 255, 150, 255}, {100, 120, 100, 200, 50, 160}, "50 120 100 255 50 255"},
      // Across 0/180 the shorter way: the window wraps.
      {{170, 175, 150, 255, 150, 255}, {5, 10, 150, 255, 150, 255}, "--hue-wrap 170 10 150 255 150 255"},
      {{170, 10, 150, 255, 150, 255, true}, {20, 30, 150, 255, 150, 255}, "--hue-wrap 170 30 150 255 150 255"},
      // A region already inside changes nothing.
      {{40, 80, 100, 255, 100, 255}, {50, 60, 120, 200, 120, 200}, "40 80 100 255 100 255"},
      // A window that matches nothing becomes the region's.
      {{100, 50, 150, 255, 150, 255}, {20, 30, 40, 50, 60, 70}, "20 30 40 50 60 70"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text(windowAddingRegion(c.window, c.region)), c.added) << text(c.window) << " + " << text(c.region);
  }
}

TEST(SignatureTuning, SubtractingARegionNarrowsTheChannelThatKeepsMost) {
  struct Case {
    ColourWindow window, region;
    bool narrowed;
    std::string left;
  } cases[] = {
      // Only the hue can leave the region out: its lower part stays.
      {{50, 70, 150, 255, 150, 255}, {60, 70, 100, 255, 100, 255}, true, "50 59 150 255 150 255"},
      // The hue is covered: saturation below the region's.
      {{50, 70, 150, 255, 150, 255}, {40, 80, 200, 255, 0, 255}, true, "50 70 150 199 150 255"},
      // A region in the middle: the longer side of the hue.
      {{40, 80, 0, 255, 0, 255}, {55, 60, 0, 255, 0, 255}, true, "61 80 0 255 0 255"},
      // Value keeps 0.8 of its range, hue 0.5: value is narrowed.
      {{40, 59, 0, 255, 0, 99}, {50, 59, 0, 255, 80, 99}, true, "40 59 0 255 0 79"},
      // Round 0/180: the first of two equal sides.
      {{170, 10, 0, 255, 0, 255, true}, {175, 5, 0, 255, 0, 255, true}, true, "--hue-wrap 170 174 0 255 0 255"},
      // The region holds the whole window: nothing to narrow.
      {{50, 70, 150, 255, 150, 255}, {40, 80, 100, 255, 100, 255}, false, "50 70 150 255 150 255"},
  };
  for (const Case& c : cases) {
    ColourWindow window = c.window;
    EXPECT_EQ(windowWithoutRegion(window, c.region), c.narrowed) << text(c.window) << " - " << text(c.region);
    EXPECT_EQ(text(window), c.left) << text(c.window) << " - " << text(c.region);
  }
}

TEST(SignatureTuning, TheMiddleColourIsTheWindowsMiddleInHsv) {
  struct Case {
    ColourWindow window;
    cv::Vec3b bgr;
  } cases[] = {
      // Hue 60 (green), saturation and value 202: B = R = 202 * (1 - 202/255).
      {{50, 70, 150, 255, 150, 255}, {42, 202, 42}},
      // Round 0/180: the middle of 170..179 and 0..10 is hue 0, red.
      {{170, 10, 255, 255, 255, 255, true}, {0, 0, 255}},
      // Bounds above the channel's range count as its highest.
      {{110, 130, 255, 4294967295u, 255, 4294967295u}, {255, 0, 0}},
      {{100, 50, 150, 255, 150, 255}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    const cv::Vec3b got = windowMiddleColour(c.window);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], c.bgr[i], 1) << text(c.window) << " channel " << i;
  }
}

TEST(SignatureTuning, TargetsSeenAreMarkedInTheirSignaturesColourAndLostOnesAreNot) {
  cv::Mat overlay(100, 200, CV_8UC3, cv::Scalar(128, 128, 128));
  TargetReport seen;
  seen.signature = 2;
  seen.id = 7;
  seen.minx = 20, seen.miny = 40, seen.maxx = 39, seen.maxy = 59;
  TargetReport lost = seen;
  lost.lost = 2;
  lost.minx = 120, lost.maxx = 139;
  const std::vector<ColourWindow> windows = {{50, 70, 150, 255, 150, 255}, {110, 130, 255, 255, 255, 255}};
  drawTargetMarks(overlay, {seen, lost}, windows);
  EXPECT_EQ(overlay.at<cv::Vec3b>(50, 15), cv::Vec3b(255, 0, 0));  // the box's left edge, blue
  EXPECT_EQ(overlay.at<cv::Vec3b>(50, 115), cv::Vec3b(128, 128, 128));
  // The ID above the box, in the same colour.
  int inkAbove = 0;
  for (int y = 20; y < 33; ++y)
    for (int x = 15; x < 40; ++x) inkAbove += overlay.at<cv::Vec3b>(y, x)[0] > 200;
  EXPECT_GT(inkAbove, 5);
}

TEST(SignatureTuning, AColourCodeIsMarkedWithAnArrowAlongItsAngle) {
  const std::vector<ColourWindow> windows = {{50, 70, 150, 255, 150, 255}, {110, 130, 255, 255, 255, 255}};
  for (const int angle : {0, 30, 90, -150}) {
    SCOPED_TRACE(angle);
    cv::Mat overlay(300, 300, CV_8UC3, cv::Scalar(0, 0, 0));
    TargetReport code;
    code.signature = code.code = 10;
    code.codeAngle = angle;
    code.id = 3;
    code.centroid = {150, 150};
    code.minx = 110, code.miny = 130, code.maxx = 189, code.maxy = 169;
    drawTargetMarks(overlay, {code}, windows);
    const double a = angle * CV_PI / 180;
    auto inkAt = [&](double along) {
      const cv::Point p(cvRound(150 + along * std::cos(a)), cvRound(150 - along * std::sin(a)));
      return overlay.at<cv::Vec3b>(p)[1] > 200;
    };
    EXPECT_TRUE(inkAt(20));
    EXPECT_TRUE(inkAt(30));
    EXPECT_FALSE(inkAt(-20)) << "the arrow points one way";
    EXPECT_EQ(overlay.at<cv::Vec3b>(150, 105), cv::Vec3b(255, 255, 255)) << "the box's left edge";
  }
}

}  // namespace

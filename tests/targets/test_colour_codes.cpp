// Colour codes drawn at known angles through a frame's targets: the code's
// number is its tags' signatures read as octal digits along it, the
// smaller of the two readings; its angle the direction from the first tag
// to the last; its tags no targets of their own; codes tracked and steered
// toward as any target.
#include <gtest/gtest.h>

#include <vector>

#include "support/colour_code_scene.h"
#include "targets/colour_codes.h"
#include "targets/frame_targets.h"

namespace {

using namespace codescene;

const CvPoint2D64f reference = {320, 240};

// Keeps the pipeline and the run together, since decideTargets needs the same pair from frame to
// frame for tracking. Signature 1 is the pipeline's window, 2 and 3 come from the settings; marked
// lists the signatures that may form codes, and steerAt the ones to steer toward, none by default.
struct CodeRun {
  FramePipeline pipeline;
  TargetRun run;
  CodeRun(cv::Size size, const std::vector<int>& marked, const std::vector<int>& steerAt = {}) {
    setUpFramePipeline(pipeline, size, tagWindow(1));
    TargetSettings settings;
    settings.signatures = {tagWindow(2), tagWindow(3)};
    settings.codeSignatures = marked;
    settings.choice.signatures = steerAt;
    setUpTargets(run, pipeline, settings);
  }
  FrameDecision decide(const cv::Mat& frame) { return decideTargets(run, pipeline, frame, reference); }
  // run.targets also holds tracks that were missed in the latest frame; their lost count is above
  // 0 and they are left out here.
  std::vector<TargetReport> seen() const {
    std::vector<TargetReport> out;
    for (const TargetReport& t : run.targets) {
      if (t.lost == 0) out.push_back(t);
    }
    return out;
  }
};

// The number and angle the rules give for tags drawn first to last along
// angleDegrees.
int expectedNumber(const std::vector<int>& tags) {
  const std::vector<int> back(tags.rbegin(), tags.rend());
  // Tags {2, 1} read 21 one way and 12 the other, in octal 17 and 10, so the code is 10 whichever
  // end was drawn first.
  return std::min(colourCodeNumber(tags), colourCodeNumber(back));
}
double expectedAngle(const std::vector<int>& tags, double angleDegrees) {
  const std::vector<int> back(tags.rbegin(), tags.rend());
  // When the backward reading is the smaller one, the first tag is at the other end and the
  // direction turns by 180 degrees: {2, 1} drawn at 30 is expected at 210, the same direction as
  // -150.
  return colourCodeNumber(tags) <= colourCodeNumber(back) ? angleDegrees : wrapped(angleDegrees + 180);
}

TEST(ColourCodes, TwoAndThreeTagsAtFourAnglesGiveTheirNumberAndAngle) {
  // {1, 2} and {1, 2, 3} are smaller read as drawn, {2, 1} and {3, 1, 2} read backward, so both
  // branches of the expected angle are used.
  const std::vector<std::vector<int>> codes = {{1, 2}, {2, 1}, {1, 2, 3}, {3, 1, 2}};
  for (const std::vector<int>& tags : codes) {
    for (const double angle : {0.0, 30.0, 90.0, -150.0}) {
      SCOPED_TRACE(testing::Message() << "tags " << colourCodeText(colourCodeNumber(tags)) << " at " << angle);
      // A new run for each case, so that tracks of the case before are not carried into this one.
      CodeRun code(cv::Size(640, 480), {1, 2, 3});
      cv::Mat frame = groundFrame();
      drawCode(frame, cv::Point2d(300, 250), angle, tags, 40);
      code.decide(frame);
      const std::vector<TargetReport> seen = code.seen();
      ASSERT_EQ(seen.size(), 1u) << "the tags are one target";
      EXPECT_EQ(seen[0].code, expectedNumber(tags));
      EXPECT_EQ(seen[0].signature, expectedNumber(tags));
      // 180 and -180 are one direction, and {2, 1} at 0 degrees is expected there, so a plain
      // difference of the two angles would not do.
      EXPECT_LE(angleApart(seen[0].codeAngle, expectedAngle(tags, angle)), 3.0) << "angle " << seen[0].codeAngle;
      EXPECT_NEAR(seen[0].centroid.x, 300, 2);
      EXPECT_NEAR(seen[0].centroid.y, 250, 2);
    }
  }
}

TEST(ColourCodes, TheCodesBoxIsTheUnionOfItsTagsAndTheTagsAreNoTargets) {
  cv::Mat frame = groundFrame();
  drawCode(frame, cv::Point2d(200, 200), 0, {1, 2}, 40);
  // With no signature marked, the same frame gives the tags as separate targets. Their boxes and
  // areas become the expected values, so the test does not depend on which edge pixels drawCode
  // fills.
  CodeRun plain(frame.size(), {});
  plain.decide(frame);
  ASSERT_EQ(plain.seen().size(), 2u) << "without --colour-code the tags are two targets";
  // The minimums start above and the maximums below any coordinate in the frame, so the first
  // target replaces all four.
  int minx = 1 << 30, miny = 1 << 30, maxx = -1, maxy = -1;
  unsigned int area = 0;
  for (const TargetReport& t : plain.seen()) {
    minx = std::min(minx, t.minx), miny = std::min(miny, t.miny);
    maxx = std::max(maxx, t.maxx), maxy = std::max(maxy, t.maxy);
    area += t.area;
  }
  CodeRun code(frame.size(), {1, 2});
  code.decide(frame);
  ASSERT_EQ(code.seen().size(), 1u);
  const TargetReport c = code.seen()[0];
  EXPECT_EQ(c.minx, minx);
  EXPECT_EQ(c.miny, miny);
  EXPECT_EQ(c.maxx, maxx);
  EXPECT_EQ(c.maxy, maxy);
  EXPECT_EQ(c.area, area);
}

TEST(ColourCodes, LoneTagsUnmarkedSignaturesAndFarTagsStayPlainTargets) {
  struct Case {
    const char* scene;
    std::vector<int> marked;
    std::vector<int> tagsLeft, tagsRight;  // two groups, a gap of `gap` tag sides apart
    double gap;
    std::vector<int> expectedCodes;        // code numbers, in the order found
    std::size_t plainTargets;
  };
  const std::vector<Case> cases = {
      {"a lone marked tag", {1, 2}, {1}, {}, 0, {}, 1},
      {"an unmarked signature beside a code", {1, 2}, {1, 2}, {3}, 0, {colourCodeNumber({1, 2})}, 1},
      {"two codes a tag's side apart", {1, 2, 3}, {1, 2}, {3, 1}, 1.0, {colourCodeNumber({1, 2}), colourCodeNumber({1, 3})}, 0},
      {"two codes a tenth of a side apart are one", {1, 2, 3}, {1, 2}, {3, 1}, 0.1, {colourCodeNumber({1, 2, 3, 1})}, 0},
      {"six tags make no code", {1, 2, 3}, {1, 2, 3}, {1, 2, 3}, 0, {}, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scene);
    cv::Mat frame = groundFrame();
    const double side = 40;
    const double leftWidth = side * c.tagsLeft.size(), rightWidth = side * c.tagsRight.size();
    // The left group starts at x = 100 whatever its number of tags, because its centre is moved
    // right by half its width.
    drawCode(frame, cv::Point2d(100 + leftWidth / 2, 240), 0, c.tagsLeft, side);
    if (!c.tagsRight.empty()) {
      // For two codes a side apart the left group ends at 180, the gap is 40 and the right group
      // is 80 wide, so its centre is at 260. A gap of 0.1 leaves only 4 pixels between the groups.
      drawCode(frame, cv::Point2d(100 + leftWidth + c.gap * side + rightWidth / 2, 240), 0, c.tagsRight, side);
    }
    CodeRun run(frame.size(), c.marked);
    run.decide(frame);
    std::vector<int> codes;
    std::size_t plain = 0;
    // A code of 0 marks a plain target. The cast gives both branches the type void, which
    // push_back returns.
    for (const TargetReport& t : run.seen()) t.code ? codes.push_back(t.code) : static_cast<void>(++plain);
    EXPECT_EQ(codes, c.expectedCodes);
    EXPECT_EQ(plain, c.plainTargets);
  }
}

TEST(ColourCodes, ACodeKeepsItsTrackingIdAndIsSteeredTowardWhenChosen) {
  // A code's signature is its number, so the choice can name a code just as it names a single
  // window's signature.
  CodeRun code(cv::Size(640, 480), {1, 2}, {colourCodeNumber({1, 2})});
  long id = 0;
  for (int frameNumber = 0; frameNumber < 5; ++frameNumber) {
    SCOPED_TRACE(testing::Message() << "frame " << frameNumber);
    cv::Mat frame = groundFrame();
    // The code moves 5 pixels to the right per frame, a small part of its size, and has to keep
    // its id while it does.
    drawCode(frame, cv::Point2d(400 + 5 * frameNumber, 300), 30, {1, 2}, 40);
    // A larger plain blob of signature 3, which the choice passes over.
    cv::rectangle(frame, cv::Rect(40, 40, 120, 120), tagColour(3), cv::FILLED);
    const FrameDecision decision = code.decide(frame);
    const std::vector<TargetReport> seen = code.seen();
    ASSERT_EQ(seen.size(), 2u);
    // The order of the two targets is not assumed; the one with a code is picked, and the next
    // line makes sure there is one.
    const TargetReport& c = seen[0].code ? seen[0] : seen[1];
    ASSERT_NE(c.code, 0);
    if (frameNumber == 0) id = c.id;
    EXPECT_EQ(c.id, id);
    EXPECT_EQ(c.age, frameNumber + 1);
    EXPECT_EQ(code.run.steerId, c.id);
    ASSERT_NE(decision.chosen, nullptr);
    EXPECT_DOUBLE_EQ(decision.chosen->centroid.x, c.centroid.x);
    // Recomputed from the reported centroid, so the steering is shown to aim at the code and not
    // at the larger blob.
    EXPECT_EQ(decision.steering.bearing, steeringLaw(c.centroid, reference).bearing);
  }
}

}  // namespace

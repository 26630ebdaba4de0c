// The steering target's choice and the hold on a lost one.
#include <gtest/gtest.h>

#include <vector>

#include "targets/target_choice.h"

namespace {

// The four fields are what the cases below vary. The other fields stay as TargetReport leaves
// them, and a lost of 0 stands for a target seen in this frame.
TargetReport target(int signature, long id, unsigned area, long lost = 0) {
  TargetReport r;
  r.signature = signature;
  r.id = id;
  r.area = area;
  r.lost = lost;
  return r;
}

// The expected value is an index into targets, or -1 for no choice, while previous is an id:
// previous 7 leads to index 2. The lost target has the largest area, 5000, so a choice that
// overlooked lost would give index 4 instead of 1.
TEST(TargetChoice, ChoosesByRuleSignaturesAndPreviousTarget) {
  const std::vector<TargetReport> targets = {target(1, 5, 300), target(2, 6, 900), target(1, 7, 300),
                                             target(3, 8, 500), target(2, 9, 5000, 2)};
  struct Case {
    const char* name;
    TargetRule rule;
    std::vector<int> signatures;
    long previous;
    int expected;
  };
  // A signature list ranks before area: {3, 2} picks index 3 with area 500 over index 1 with 900.
  // It also limits the sticky rule, so previous id 7, of signature 1, is passed over when only 3
  // is listed.
  const Case cases[] = {
      {"largest of all, a lost one aside", targetLargest, {}, -1, 1},
      {"largest ignores the previous target", targetLargest, {}, 8, 1},
      {"largest of one signature, the earliest on a tie", targetLargest, {1}, -1, 0},
      {"signatures in their order of priority", targetLargest, {3, 2}, -1, 3},
      {"a signature without targets gives way to the next", targetLargest, {4, 1}, -1, 0},
      {"no signature with targets", targetLargest, {4}, -1, -1},
      {"sticky keeps a smaller target", targetSticky, {}, 7, 2},
      {"sticky falls back to the largest once it is gone", targetSticky, {}, 42, 1},
      {"sticky does not keep a lost target", targetSticky, {}, 9, 1},
      {"sticky within the signatures chosen", targetSticky, {3}, 7, 3},
  };
  for (const Case& c : cases) {
    TargetChoice choice;
    choice.rule = c.rule;
    choice.signatures = c.signatures;
    EXPECT_EQ(chooseTarget(targets, choice, c.previous), c.expected) << c.name;
  }
  EXPECT_EQ(chooseTarget({}, TargetChoice(), -1), -1);
}

// One SteeringHold carries over from frame to frame, so the order of the steps matters. With a
// hold of 2, the command 90, -90 is sent again for two lost frames, then 0, 0 with holding false.
// A seen target replaces the stored command.
TEST(SteeringHold, RepeatsTheLastCommandForHoldFramesThenStops) {
  // Per frame: a target seen (with its command) or not; the command sent.
  struct Step {
    bool seen;
    int left, right;
    int sentLeft, sentRight;
    bool holding;
  };
  const std::vector<Step> holdTwo = {
      {true, 90, -90, 90, -90, false}, {false, 0, 0, 90, -90, true}, {false, 0, 0, 90, -90, true},
      {false, 0, 0, 0, 0, false},      {false, 0, 0, 0, 0, false},   {true, -70, 70, -70, 70, false},
      {false, 0, 0, -70, 70, true},    {true, 61, -61, 61, -61, false}, {false, 0, 0, 61, -61, true},
  };
  const std::vector<Step> noHold = {
      {true, 90, -90, 90, -90, false}, {false, 0, 0, 0, 0, false}, {true, 80, -80, 80, -80, false}};
  for (const auto& run : {std::make_pair(2L, holdTwo), std::make_pair(0L, noHold)}) {
    SteeringHold hold;
    hold.holdFrames = run.first;
    long lost = 0;
    for (std::size_t k = 0; k < run.second.size(); ++k) {
      const Step& s = run.second[k];
      const HeldCommand sent = holdCommand(hold, s.seen, s.left, s.right);
      SCOPED_TRACE(testing::Message() << "hold " << run.first << ", frame " << k);
      EXPECT_EQ(sent.left, s.sentLeft);
      EXPECT_EQ(sent.right, s.sentRight);
      EXPECT_EQ(sent.holding, s.holding);
      // The count goes on past the hold, to 4 by frame 4 of holdTwo, and only a seen target sets
      // it back to 0.
      lost = s.seen ? 0 : lost + 1;
      EXPECT_EQ(hold.lostFrames, lost);
    }
  }
}

}  // namespace

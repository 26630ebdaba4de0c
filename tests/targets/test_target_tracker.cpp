// The tracker on lists of blobs: two of one colour crossing (joined into
// one blob while they overlap), one hidden for a few frames, two colours
// at one place, a track that ends, new IDs and ages.
#include <gtest/gtest.h>

#include <vector>

#include "targets/target_tracker.h"

namespace {

TargetReport blob(int signature, double x, double y, unsigned area = 2000) {
  TargetReport r;
  r.signature = signature;
  r.centroid = CvPoint2D64f{x, y};
  r.area = area;
  return r;
}

// The id of the seen target nearest x.
long idNear(const std::vector<TargetReport>& seen, double x) {
  const TargetReport* best = nullptr;
  for (const TargetReport& t : seen) {
    if (!best || std::abs(t.centroid.x - x) < std::abs(best->centroid.x - x)) best = &t;
  }
  return best ? best->id : -1;
}

TEST(TargetTracker, TwoBlobsOfOneColourCrossingKeepTheirIds) {
  struct Crossing {
    double speed;   // pixels per frame, each blob
    double joined;  // the blobs are one blob while closer than this
  };
  for (const Crossing c : {Crossing{6, 50}, Crossing{12, 50}, Crossing{20, 60}, Crossing{4, 70}}) {
    SCOPED_TRACE(testing::Message() << "speed " << c.speed);
    TrackerState state;
    long rightward = -1, leftward = -1;
    for (int frame = 0; frame < 40; ++frame) {
      const double a = 100 + c.speed * frame, b = 540 - c.speed * frame;
      std::vector<TargetReport> seen;
      if (std::abs(a - b) < c.joined) {
        seen.push_back(blob(1, (a + b) / 2, 240, 3200));
      } else {
        seen.push_back(blob(1, a, 240));
        seen.push_back(blob(1, b, 240 + 0.3 * frame));
      }
      trackTargets(state, seen);
      if (frame == 0) {
        rightward = idNear(seen, a);
        leftward = idNear(seen, b);
        EXPECT_NE(rightward, leftward);
      } else if (seen.size() == 2) {
        EXPECT_EQ(idNear(seen, a), rightward) << "frame " << frame;
        EXPECT_EQ(idNear(seen, b), leftward) << "frame " << frame;
      }
    }
  }
}

TEST(TargetTracker, ABlobHiddenForUpToTenFramesKeepsItsIdAndAge) {
  for (const int hidden : {1, 3, 5, 10}) {
    SCOPED_TRACE(testing::Message() << "hidden " << hidden);
    TrackerState state;
    long id = -1, age = 0;
    for (int frame = 0; frame < 20 + hidden; ++frame) {
      std::vector<TargetReport> seen;
      const bool behindTheBar = frame >= 8 && frame < 8 + hidden;
      if (!behindTheBar) seen.push_back(blob(1, 50 + 15 * frame, 100 + 4 * frame));
      seen.push_back(blob(2, 600, 400));  // another colour, standing still
      const std::vector<TargetReport> missed = trackTargets(state, seen);
      if (behindTheBar) {
        ASSERT_EQ(missed.size(), 1u);
        EXPECT_EQ(missed[0].id, id);
        EXPECT_EQ(missed[0].lost, frame - 7);
        continue;
      }
      EXPECT_TRUE(missed.empty());
      if (frame == 0) id = seen[0].id;
      EXPECT_EQ(seen[0].id, id) << "frame " << frame;
      EXPECT_EQ(seen[0].lost, 0);
      EXPECT_EQ(seen[0].age, ++age);
    }
  }
}

TEST(TargetTracker, NewTargetsTakeNewIdsAndATrackMissedTooLongEnds) {
  TrackerSettings settings;
  settings.keepLost = 3;
  TrackerState state;
  std::vector<TargetReport> seen = {blob(1, 100, 100), blob(2, 100, 100), blob(1, 400, 100)};
  trackTargets(state, seen, settings);
  EXPECT_EQ(seen[0].id, 1);
  EXPECT_EQ(seen[1].id, 2);
  EXPECT_EQ(seen[2].id, 3);
  // Two colours at one place keep their own IDs, whichever comes first.
  seen = {blob(2, 101, 100), blob(1, 101, 100)};
  trackTargets(state, seen, settings);
  EXPECT_EQ(seen[0].id, 2);
  EXPECT_EQ(seen[1].id, 1);
  EXPECT_EQ(seen[1].age, 2);
  // The third track, missed since frame 2, ends once missed 4 times.
  for (const std::size_t missed : {3u, 3u, 2u}) {
    seen.clear();
    EXPECT_EQ(trackTargets(state, seen, settings).size(), missed);
  }
  seen.clear();
  EXPECT_TRUE(trackTargets(state, seen, settings).empty());
  seen = {blob(1, 101, 100)};
  trackTargets(state, seen, settings);
  EXPECT_EQ(seen[0].id, 4);
  EXPECT_EQ(seen[0].age, 1);
}

TEST(TargetTracker, ATargetBeyondTheGateIsANewOne) {
  TrackerState state;
  std::vector<TargetReport> seen = {blob(1, 100, 100)};
  trackTargets(state, seen);
  seen = {blob(1, 100 + 61, 100)};
  trackTargets(state, seen);
  EXPECT_EQ(seen[0].id, 2);
}

}  // namespace

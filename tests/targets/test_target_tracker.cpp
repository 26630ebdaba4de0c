// The tracker on lists of blobs: two of one colour crossing (joined into
// one blob while they overlap), one hidden for a few frames, two colours
// at one place, a track that ends, new IDs and ages.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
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

// Crowds of targets on a coarse grid (so that distances tie), of three
// signatures, some missed for a frame or two: every frame's IDs are those
// of taking every pair within the gates in order, nearest first, ties to
// the earlier track and then the earlier target, skipping taken ones.
TEST(TargetTracker, CrowdsAreMatchedAsEveryPairNearestFirst) {
  std::mt19937 rng(39);
  TrackerState state;
  const TrackerSettings settings;
  for (int frame = 0; frame < 60; ++frame) {
    std::vector<TargetReport> seen;
    const int count = 20 + static_cast<int>(rng() % 60);
    for (int k = 0; k < count; ++k) {
      seen.push_back(blob(1 + static_cast<int>(rng() % 3), 10.0 * (rng() % 40), 10.0 * (rng() % 30)));
    }
    // The expected IDs, from the tracks as they stand before the frame.
    struct Pair {
      double d2;
      std::size_t track, target;
    };
    std::vector<Pair> pairs;
    for (std::size_t t = 0; t < state.tracks.size(); ++t) {
      const TargetTrack& track = state.tracks[t];
      const double frames = track.last.lost + 1.0;
      const double x = track.position.x + frames * track.velocity.x, y = track.position.y + frames * track.velocity.y;
      const double gate = settings.gate + settings.gateGrowth * track.last.lost;
      for (std::size_t k = 0; k < seen.size(); ++k) {
        const double dx = seen[k].centroid.x - x, dy = seen[k].centroid.y - y;
        if (seen[k].signature == track.last.signature && dx * dx + dy * dy <= gate * gate) {
          pairs.push_back({dx * dx + dy * dy, t, k});
        }
      }
    }
    std::sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) {
      if (a.d2 != b.d2) return a.d2 < b.d2;
      return a.track != b.track ? a.track < b.track : a.target < b.target;
    });
    std::vector<long> expected(seen.size(), 0);
    std::vector<char> trackTaken(state.tracks.size(), 0);
    for (const Pair& p : pairs) {
      if (trackTaken[p.track] || expected[p.target]) continue;
      trackTaken[p.track] = 1;
      expected[p.target] = state.tracks[p.track].last.id;
    }
    long next = state.nextId;
    for (long& id : expected) id = id ? id : next++;
    trackTargets(state, seen, settings);
    for (std::size_t k = 0; k < seen.size(); ++k) ASSERT_EQ(seen[k].id, expected[k]) << "frame " << frame << ", target " << k;
  }
}

}  // namespace

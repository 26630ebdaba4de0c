// The pace of a played file on a fake clock: the first frame due at once,
// each next one a period later (skipped frames counted), a pause only for
// the time left, a reader that fell behind starting afresh, and no pace at
// all without --realtime; the rate a source is played at.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "camera/played_source.h"

namespace {

// A clock that moves only when paused, or when the test moves it.
struct FakeClock {
  double time = 100.0;
  std::vector<double> pauses;
  PlayClock clock() {
    return {[this] { return time; }, [this](double seconds) {
              pauses.push_back(seconds);
              time += seconds;
            }};
  }
};

TEST(PlayedSource, EachFrameIsDueAPeriodAfterTheLastAndWaitsOnlyForTheTimeLeft) {
  FakeClock fake;
  PlayState state;
  state.settings.realtime = true;
  state.rate = 10;  // a frame every 0.1 s
  const PlayClock clock = fake.clock();
  EXPECT_DOUBLE_EQ(awaitPlayedFrames(state, 1, clock), 100.0);  // the first frame: at once
  EXPECT_TRUE(fake.pauses.empty());
  // Six more (five skipped, one kept): the last due 0.6 s after the first.
  EXPECT_DOUBLE_EQ(awaitPlayedFrames(state, 6, clock), 100.6);
  ASSERT_EQ(fake.pauses.size(), 1u);
  EXPECT_NEAR(fake.pauses[0], 0.6, 1e-9);
  // Processing took 0.25 s of the next 0.6: the pause is the rest.
  fake.time += 0.25;
  EXPECT_DOUBLE_EQ(awaitPlayedFrames(state, 6, clock), 101.2);
  ASSERT_EQ(fake.pauses.size(), 2u);
  EXPECT_NEAR(fake.pauses[1], 0.35, 1e-9);
  // Late, but within a second: no pause, the frame's own due time.
  fake.time += 0.9;
  EXPECT_DOUBLE_EQ(awaitPlayedFrames(state, 1, clock), 101.3);
  EXPECT_EQ(fake.pauses.size(), 2u);
  // More than a second behind: the pace starts afresh from now.
  fake.time += 5;
  const double now = fake.time;
  EXPECT_DOUBLE_EQ(awaitPlayedFrames(state, 1, clock), now);
  EXPECT_DOUBLE_EQ(awaitPlayedFrames(state, 1, clock), now + 0.1);
}

TEST(PlayedSource, WithoutRealtimeNothingWaitsAndARateComesFromTheSourceOrMakeClips) {
  FakeClock fake;
  PlayState state;
  state.settings.loop = true;
  EXPECT_TRUE(std::isnan(awaitPlayedFrames(state, 6, fake.clock())));
  EXPECT_TRUE(fake.pauses.empty());
  const struct {
    double source, played;
  } rates[] = {{25, 25}, {2, 2}, {240, 240}, {1.9, 15}, {241, 15}, {0, 15}, {-1, 15}, {NAN, 15}, {1000, 15}};
  for (const auto& r : rates) {
    SCOPED_TRACE(r.source);
    EXPECT_DOUBLE_EQ(playRate(r.source), r.played);
  }
}

}  // namespace

// The follow controller, frame by frame: its commands against the rules of
// the distance to keep, the bearing, the limits, and its states while the
// target is lost.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "drive/follow.h"

namespace {

const int width = 640;
const double reference = 320;

// A target of box width boxWidth centred on column x, at time t.
FollowSighting seen(double x, double boxWidth, double t) {
  FollowSighting s;
  s.seen = true;
  s.centreX = x;
  s.boxWidth = boxWidth;
  s.referenceX = reference;
  s.frameWidth = width;
  s.time = t;
  return s;
}

FollowSighting lost(double t) {
  FollowSighting s = seen(0, 0, t);
  s.seen = false;
  return s;
}

TEST(Follow, BearingComesFromTheFieldOfView) {
  // The frame's edges lie at half the field of view; the centre straight ahead.
  EXPECT_NEAR(bearingDegrees(640, 320, 640, 62.2), 31.1, 1e-9);
  EXPECT_NEAR(bearingDegrees(0, 320, 640, 62.2), -31.1, 1e-9);
  EXPECT_NEAR(bearingDegrees(320, 320, 640, 62.2), 0, 1e-12);
  EXPECT_NEAR(bearingDegrees(480, 320, 640, 90), 26.565051177, 1e-6);  // atan(160 / 320)
}

// One sighting from rest (no derivative yet, no earlier command).
struct FirstFrameCase {
  const char* what;
  double x, boxWidth;
  int left, right;
};

TEST(Follow, FirstCommandFollowsTheRules) {
  FollowSettings settings;  // width 100, gains 1000 and 3, slew 60, wheel values 40 to 200
  const FirstFrameCase cases[] = {
      {"at the distance to keep, straight ahead: stand", 320, 100, 0, 0},
      {"twice as far: forward, limited by the slew", 320, 50, 60, 60},
      {"closer: back off", 320, 150, -60, -60},
      {"a little far: the stiction's minimum", 320, 97.5, 40, 40},  // 1000 * 0.0256 = 25.6
      {"within the distance's tolerance: stand", 320, 99, 0, 0},
      {"at the distance, 20.5 degrees right: turn right", 518, 100, 60, -60},  // 3 * 20.5, slew-limited
      {"within the bearing's tolerance: stand", 323, 100, 0, 0},
  };
  for (const FirstFrameCase& c : cases) {
    SCOPED_TRACE(c.what);
    FollowState state;
    const WheelCommand command = followStep(settings, state, seen(c.x, c.boxWidth, 1.0));
    EXPECT_NEAR(command.left, c.left, 1);
    EXPECT_NEAR(command.right, c.right, 1);
    EXPECT_EQ(state.mode, followFollowing);
  }
}

// With a distance in metres the range sets the speed, the box not at all;
// the rules of the distance are the same (the error relative to it).
TEST(Follow, ADistanceInMetresKeepsTheRange) {
  FollowSettings settings;
  settings.followDistance = 0.8;
  struct Case {
    const char* what;
    double range, boxWidth;
    int left, right;
  } cases[] = {
      {"at the range to keep, the box narrow: stand", 0.8, 20, 0, 0},
      {"twice as far, the box wide: forward, limited by the slew", 1.6, 300, 60, 60},
      {"closer: back off", 0.5, 100, -60, -60},
      {"a little far: the stiction's minimum", 0.82, 100, 40, 40},  // 1000 * 0.025 = 25
      {"within the distance's tolerance: stand", 0.81, 100, 0, 0},
      {"no range (the target cut by the edge): neither on nor back", 0, 10, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FollowState state;
    FollowSighting sighting = seen(320, c.boxWidth, 1.0);
    sighting.range = c.range;
    const WheelCommand command = followStep(settings, state, sighting);
    EXPECT_NEAR(command.left, c.left, 1);
    EXPECT_NEAR(command.right, c.right, 1);
  }
}

TEST(Follow, NeverDrivesIntoACloseTargetAndStaysInRange) {
  FollowSettings settings;
  settings.slewPerFrame = 230;
  FollowState state;
  // Closer than the distance to keep but moving away fast: the damping
  // alone would drive forward.
  followStep(settings, state, seen(320, 200, 0.0));
  const WheelCommand receding = followStep(settings, state, seen(320, 110, 0.033));
  EXPECT_LE(receding.left, 0);
  EXPECT_LE(receding.right, 0);
  // Far and at the frame's edge: every value within --max-speed.
  for (int k = 0; k < 20; ++k) {
    const WheelCommand command = followStep(settings, state, seen(k % 2 ? 639 : 0, 10, 0.1 + k * 0.033));
    EXPECT_LE(std::abs(command.left), settings.maxSpeed);
    EXPECT_LE(std::abs(command.right), settings.maxSpeed);
  }
}

TEST(Follow, TheDerivativeUsesTheFramesTimes) {
  FollowSettings settings;
  settings.maxSpeed = 230;
  settings.slewPerFrame = 230;
  settings.speedGain = 300;
  settings.speedDamping = 40;
  // From twice the distance (error 1) to 100/60 - 1 = 2/3: the speed is
  // 300 * 2/3 + 40 * (-1/3) / dt.
  const double gaps[] = {0.1, 0.5};
  const int expected[] = {67, 173};
  for (int i = 0; i < 2; ++i) {
    FollowState state;
    followStep(settings, state, seen(320, 50, 10.0));
    const WheelCommand command = followStep(settings, state, seen(320, 60, 10.0 + gaps[i]));
    EXPECT_NEAR(command.left, expected[i], 1) << "dt " << gaps[i];
    EXPECT_EQ(command.left, command.right);
  }
}

TEST(Follow, TheDefaultSpeedGainsFollowThePaceAndGivenGainsDoNot) {
  // From error 1/4 (box 80 of 100) to 1/9 (90): the speed is
  // p * (1000 / 9 + 100 * (1/9 - 1/4) / dt), p = (1/30 + 0.16) / (dt + 0.16)
  // for the defaults when dt is above 1/30 s, else 1; a gain given keeps p 1.
  struct Case {
    bool defaults;
    double dt;
    int expected;
  };
  const Case cases[] = {
      {true, 0.2, 22},   // 0.537 * 41.7
      {false, 0.2, 42},  // the same gains, given
      {true, 0.5, 24},   // 0.293 * 83.3
      {false, 0.5, 83},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.defaults << " " << c.dt);
    FollowSettings settings = c.defaults ? defaultFollowSettings() : FollowSettings{};  // gains as given
    settings.maxSpeed = 230;
    settings.slewPerFrame = 460;
    settings.minCommand = 0;
    settings.followWidth = 100;
    FollowState state;
    followStep(settings, state, seen(320, 80, 10.0));
    const WheelCommand command = followStep(settings, state, seen(320, 90, 10.0 + c.dt));
    EXPECT_NEAR(command.left, c.expected, 1);
    EXPECT_EQ(command.left, command.right);
  }
}

// The states through a run: each step's sighting, the mode after it, and the
// command's expected signs or values.
struct StateStep {
  bool seen;
  double t;
  FollowMode mode;
  const char* command;  // "=L,R" exact, or "coast" (same signs as before, smaller)
};

TEST(Follow, StatesWhileTheTargetIsLost) {
  FollowSettings settings;
  settings.hold = 3;
  settings.seekSeconds = 1.0;
  const StateStep steps[] = {
      {true, 0.0, followFollowing, "=60,60"},  // far and right: 138.5 + 61.5 and 138.5 - 61.5, slew-limited
      {false, 0.1, followCoasting, "coast"},
      {false, 0.2, followCoasting, "coast"},
      {false, 0.3, followCoasting, "coast"},
      {false, 0.4, followSeeking, "=40,-40"},  // toward the right, at the stiction's minimum
      {false, 1.3, followSeeking, "=40,-40"},
      {false, 1.5, followStopped, "=0,0"},  // --seek-seconds after the seek began
      {false, 5.0, followStopped, "=0,0"},
      {true, 5.1, followFollowing, "=60,60"},
  };
  FollowState state;
  WheelCommand previous;
  std::ostringstream err;
  for (const StateStep& step : steps) {
    SCOPED_TRACE(step.t);
    const FollowMode before = state.mode;
    // 20.5 degrees right: x = 320 + 530.5 tan(20.5), box half the width to keep.
    const WheelCommand command = followStep(settings, state, step.seen ? seen(518, 50, step.t) : lost(step.t));
    reportFollowMode(err, before, state);
    EXPECT_EQ(state.mode, step.mode);
    if (std::string(step.command) == "coast") {
      EXPECT_GT(command.left, 0);
      EXPECT_LT(command.left, previous.left);
    } else {
      int left, right;
      ASSERT_EQ(std::sscanf(step.command, "=%d,%d", &left, &right), 2);
      EXPECT_EQ(command.left, left);
      EXPECT_EQ(command.right, right);
    }
    previous = command;
  }
  EXPECT_EQ(err.str(), "follow: following\nfollow: coasting\nfollow: seeking right\nfollow: stopped\nfollow: following\n");
}

TEST(Follow, ATargetNeverSeenIsNoReasonToSeek) {
  FollowSettings settings;
  settings.hold = 2;
  FollowState state;
  for (int k = 0; k < 4; ++k) {
    const WheelCommand command = followStep(settings, state, lost(k * 0.1));
    EXPECT_EQ(state.mode, followStopped);
    EXPECT_EQ(command.left, 0);
    EXPECT_EQ(command.right, 0);
  }
  FollowState left;
  followStep(settings, left, seen(100, 100, 0));
  for (int k = 1; k <= 3; ++k) followStep(settings, left, lost(k * 0.1));
  EXPECT_EQ(followModeName(left.mode, left.lastSide), std::string("seeking left"));
  EXPECT_LT(left.command.left, 0);
}

}  // namespace

// huepilot in a closed loop: tools/vehicle-sim renders the camera of a
// simulated vehicle and moves it by huepilot's commands, in lockstep, and
// reports its own ground truth in a summary line. The targets are those
// the follow controller is built to: from 30 degrees off and twice the
// distance, within 2 degrees and 5 % in 2 s, at most 10 % overshoot; a ball
// hidden for up to --hold frames neither stops nor starts a seek; a ball
// that leaves the view is found again within 3 s; and the turning law faces
// the ball within its dead zone without moving off the spot.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/file_contents.h"
#include "support/temp_dir.h"
#include "support/test_app_support.h"

namespace {

struct SimRun {
  int status = -1;
  std::map<std::string, double> summary;
  std::string err;
  std::string csv;
};

// The simulator's summary "key=value ..." as numbers.
std::map<std::string, double> summaryOf(const std::string& out) {
  std::map<std::string, double> values;
  std::istringstream words(out);
  std::string word;
  while (words >> word) {
    const std::size_t equals = word.find('=');
    if (equals == std::string::npos) continue;
    values[word.substr(0, equals)] = std::strtod(word.c_str() + equals + 1, nullptr);
  }
  return values;
}

// The simulator's camera pipeline needs GStreamer's rawvideoparse.
bool haveRawVideoParse() {
  static const bool have = pipelineOpens(
      "videotestsrc num-buffers=1 ! video/x-raw,format=BGR,width=64,height=48 ! rawvideoparse width=64 height=48 "
      "format=bgr ! appsink");
  return have;
}

class FollowLoop : public testing::Test {
 protected:
  void SetUp() override {
    if (!haveRawVideoParse()) GTEST_SKIP() << "no rawvideoparse here";
  }
};

SimRun simulate(std::vector<std::string> args) {
  TempDir work;
  RunOptions options{work.path};
  options.withSerial = false;
  args.insert(args.end(), {"--csv", work.file("run.csv"), "--plot", work.file("run.png"), "--huepilot",
                           HUEPILOT_BINARY});
  const RunResult run = runProgram(VEHICLE_SIM_PATH, args, options);
  SimRun result;
  result.status = run.status;
  result.summary = summaryOf(run.out);
  result.err = run.err;
  result.csv = readFile(work.file("run.csv"));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(result.summary["timeouts"], 0) << "every processed frame's command came";
  EXPECT_EQ(result.summary["malformed"], 0);
  return result;
}

// The follow controller's state lines, in order.
std::vector<std::string> followStates(const std::string& err) {
  std::vector<std::string> states;
  for (const std::string& line : lines(err)) {
    if (line.rfind("follow: ", 0) == 0) states.push_back(line.substr(8));
  }
  return states;
}

TEST_F(FollowLoop, FromThirtyDegreesOffAndTwiceTheDistanceItReachesAndHolds) {
  // At huepilot's own pace (no --every: one frame in 6) and on every frame.
  for (const std::vector<std::string>& pace : {std::vector<std::string>{}, std::vector<std::string>{"--every", "1"}}) {
    SCOPED_TRACE(testing::PrintToString(pace));
    std::vector<std::string> args{"--scenario", "offset", "--seconds", "2.5"};
    args.insert(args.end(), pace.begin(), pace.end());
    const SimRun run = simulate(args);
    std::map<std::string, double> m = run.summary;
    EXPECT_LE(m["settle_s"], 2.0) << run.err;  // NaN, never settled, fails too
    EXPECT_LE(m["overshoot"], 0.10);
    EXPECT_GE(m["closest"], 0.90);
    EXPECT_NEAR(m["final_distance"], 1.0, 0.05);
    EXPECT_NEAR(m["final_bearing_deg"], 0.0, 2.0);
    EXPECT_EQ(followStates(run.err), std::vector<std::string>{"following"});
  }
}

// The ball's range in metres behind a wide lens's barrel distortion: huepilot
// with the simulated camera's calibration, --target-size and
// --follow-distance reaches the distance and holds it within 5 %. Steering
// on every frame it settles in bearing too; at huepilot's own pace the
// turn's stiction pulses (a whole period at the slowest turn) swing the
// bearing by a few degrees once it stands, as with --follow-width, and
// the distance is what is held.
TEST_F(FollowLoop, ARangeInMetresSettlesBehindADistortingLens) {
  const std::string lens = "-0.25,0.06,0.001,-0.001,-0.01";
  for (const char* distance : {"0.5", "0.8"}) {
    SCOPED_TRACE(distance);
    const SimRun run = simulate({"--scenario", "offset", "--seconds", "3", "--every", "1", "--distance", distance,
                                 "--lens", lens, "--follow-range"});
    std::map<std::string, double> m = run.summary;
    EXPECT_LE(m["settle_s"], 2.5) << run.err;  // within 2 degrees and 5 % from then on; NaN fails too
    EXPECT_NEAR(m["final_distance"], 1.0, 0.05);
    EXPECT_GE(m["closest"], 0.95);
    EXPECT_EQ(followStates(run.err), std::vector<std::string>{"following"});
  }
  const SimRun own = simulate({"--scenario", "offset", "--seconds", "3", "--lens", lens, "--follow-range"});
  std::map<std::string, double> ownPace = own.summary;
  EXPECT_NEAR(ownPace["final_distance"], 1.0, 0.05) << own.err;
  EXPECT_GE(ownPace["closest"], 0.95);
}

// The frames the plot shades as hidden are the CSV's ball_hidden rows: the
// camera frames (30 a second) from 0.5 s, --hidden-frames of them, and no
// other.
TEST_F(FollowLoop, TheHiddenFramesAreThoseFromHalfASecond) {
  for (const int frames : {1, 5, 30}) {
    SCOPED_TRACE(frames);
    const SimRun run = simulate({"--scenario", "hidden", "--hidden-frames", std::to_string(frames), "--seconds", "1.7"});
    std::vector<int> hidden;
    const std::vector<std::string> rows = lines(run.csv);
    for (std::size_t row = 1; row < rows.size(); ++row) {  // after the header
      std::vector<std::string> cells;
      std::istringstream cellsIn(rows[row]);
      for (std::string cell; std::getline(cellsIn, cell, ',');) cells.push_back(cell);
      ASSERT_GT(cells.size(), 6u) << rows[row];
      if (cells[6] == "1") hidden.push_back(static_cast<int>(std::lround(std::strtod(cells[0].c_str(), nullptr) * 30)));
    }
    std::vector<int> expected;
    for (int k = 15; k < 15 + frames; ++k) expected.push_back(k);
    EXPECT_EQ(hidden, expected);
  }
}

TEST_F(FollowLoop, ABallHiddenForUpToHoldFramesNeitherStopsNorSeeks) {
  for (const char* hidden : {"1", "5"}) {
    SCOPED_TRACE(hidden);
    const SimRun run = simulate({"--scenario", "hidden", "--hidden-frames", hidden, "--hold", "5", "--seconds", "2.2", "--every", "1"});
    std::map<std::string, double> m = run.summary;
    EXPECT_EQ(followStates(run.err), (std::vector<std::string>{"following", "coasting", "following"}));
    EXPECT_EQ(m["stops_while_hidden"], 0);
    EXPECT_LE(m["settle_s"], 2.0);
    EXPECT_GE(m["closest"], 0.90);
  }
}

TEST_F(FollowLoop, ABallThatLeavesTheViewIsFoundAgainBySeeking) {
  const SimRun run = simulate({"--scenario", "leaving", "--seconds", "3", "--every", "1"});
  std::map<std::string, double> m = run.summary;
  EXPECT_EQ(followStates(run.err), (std::vector<std::string>{"following", "coasting", "seeking right", "following"}));
  EXPECT_GT(m["longest_out_of_view_s"], 0) << "the ball did leave the view";
  EXPECT_LE(m["longest_out_of_view_s"], 3.0);
  EXPECT_EQ(m["in_view_at_end"], 1);
}

TEST_F(FollowLoop, ARollingBallStaysInViewAndIsNeverRunInto) {
  const SimRun run = simulate({"--scenario", "rolling", "--seconds", "2"});
  std::map<std::string, double> m = run.summary;
  EXPECT_EQ(m["longest_out_of_view_s"], 0);
  EXPECT_GE(m["closest"], 0.90);
  EXPECT_EQ(followStates(run.err), std::vector<std::string>{"following"});
}

TEST_F(FollowLoop, LockstepRunsRepeatExactly) {
  const SimRun first = simulate({"--scenario", "offset", "--seconds", "1"});
  const SimRun second = simulate({"--scenario", "offset", "--seconds", "1"});
  EXPECT_EQ(first.csv, second.csv);
  EXPECT_EQ(std::count(first.csv.begin(), first.csv.end(), '\n'), 31) << "a header and 30 frames";
}

TEST_F(FollowLoop, TheTurningLawFacesTheBallWithinItsDeadZoneAndStaysOnItsSpot) {
  // The dead zone: the ball's centre at a bearing of 170 to 190 degrees from
  // the image's centre, truncated.
  struct Case {
    const char* scenario;
    bool stillBall;
  };
  for (const Case& c : {Case{"offset", true}, Case{"hidden", true}, Case{"leaving", false}}) {
    SCOPED_TRACE(c.scenario);
    const SimRun run = simulate(
        {"--scenario", c.scenario, "--drive", "turn", "--every", "1", "--seconds", c.stillBall ? "1.2" : "2.2"});
    std::map<std::string, double> m = run.summary;
    EXPECT_EQ(m["in_view_at_end"], 1);
    EXPECT_GE(static_cast<int>(m["final_law_bearing_deg"]), 170);
    EXPECT_LE(static_cast<int>(m["final_law_bearing_deg"]), 190);
    EXPECT_LT(m["moved_m"], 0.0005);
    if (c.stillBall) {
      EXPECT_NEAR(m["final_distance"], 2.0, 0.001);
    }
    EXPECT_TRUE(followStates(run.err).empty());
  }
}

}  // namespace

namespace {

TEST(VehicleSim, BadInputIsOneLineAndAStatus) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* line;
  };
  const Case cases[] = {
      {{"--scenario", "circle"}, 2,
       "vehicle-sim: --scenario: not offset, rolling, hidden or leaving: \"circle\" (see vehicle-sim --help)"},
      {{"--every", "0"}, 2, "vehicle-sim: --every: not a whole number from 1.0 to 1000.0: \"0\" (see vehicle-sim --help)"},
      {{"--seconds"}, 2, "vehicle-sim: --seconds needs a value (see vehicle-sim --help)"},
      // huepilot refuses an option: it ends before opening the camera.
      {{"--huepilot", HUEPILOT_BINARY, "--", "--no-such-option"}, 1, "vehicle-sim: huepilot ended early (status 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    TempDir work;
    RunOptions options{work.path};
    options.withSerial = false;
    const RunResult run = runProgram(VEHICLE_SIM_PATH, c.args, options);
    EXPECT_EQ(run.status, c.status);
    ASSERT_FALSE(lines(run.err).empty());
    EXPECT_EQ(lines(run.err).back(), c.line);
    EXPECT_EQ(run.out, "");
  }
}

}  // namespace

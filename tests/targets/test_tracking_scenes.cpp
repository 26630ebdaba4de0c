// Short tracking scenes from make-clip through huepilot --blobs-out, scored
// against the scenes' own positions by score-tracking: no ID switch where
// two discs of one colour cross, none where a disc hides behind the bar,
// and --hold removes the stops while it is hidden.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/test_app_support.h"

namespace {

struct Score {
  long targetFrames = -1, switches = -1, held = -1, stops = -1;
};

class TrackingScene : public testing::Test {
 protected:
  RunOptions tool() {
    RunOptions o;
    o.withSerial = false;
    o.workdir = dir.path;
    return o;
  }
  // make-clip's scene of frames frames, with 1 % noise, and its truth.
  void makeScene(const std::string& scene, int frames) {
    const RunResult made = runProgram(MAKE_CLIP_PATH, {"--scene", scene, "--frames", std::to_string(frames), "--noise",
                                                       "0.01", "--truth", dir.file("truth.csv"), dir.file("clip.avi")},
                                      tool());
    ASSERT_EQ(made.status, 0) << made.err;
  }
  Score run(std::vector<std::string> options, const std::vector<std::string>& scoreOptions) {
    const std::vector<std::string> head = {"--camera", dir.file("clip.avi"), "--blobs-out", dir.file("blobs.jsonl")};
    options.insert(options.begin(), head.begin(), head.end());
    const RunResult huepilot = runHuepilot(options, tool());
    EXPECT_EQ(huepilot.status, 255) << huepilot.err;
    std::vector<std::string> args = scoreOptions;
    args.push_back(dir.file("truth.csv"));
    args.push_back(dir.file("blobs.jsonl"));
    const RunResult scored = runProgram(SCORE_TRACKING_PATH, args, tool());
    EXPECT_EQ(scored.status, 0) << scored.err;
    Score s;
    double rate;
    std::istringstream(scored.out) >> s.targetFrames >> s.switches >> rate >> s.held >> s.stops;
    return s;
  }
  TempDir dir;
};

const std::vector<std::string> orange = {"8", "24", "150", "255", "120", "255", "0"};
const std::vector<std::string> green = {"50", "70", "120", "255", "100", "255", "0"};

TEST_F(TrackingScene, DiscsOfOneColourKeepTheirIdsThroughTheirCrossings) {
  // Both pairs cross once by frame 200, joined into one blob for a few
  // processed frames.
  makeScene("cross", 200);
  const Score s = run(green, {});
  EXPECT_GE(s.targetFrames, 100);
  EXPECT_EQ(s.switches, 0);
}

TEST_F(TrackingScene, TheHoldRemovesTheStopsWhileTheDiscIsBehindTheBar) {
  // The first lap: hidden for 5 processed frames.
  makeScene("hide", 214);
  std::vector<std::string> held = {"--hold", "5"};
  held.insert(held.end(), orange.begin(), orange.end());
  const Score with = run(held, {"--hold", "5"});
  EXPECT_EQ(with.switches, 0);
  EXPECT_EQ(with.held, 5);
  EXPECT_EQ(with.stops, 0);
  const Score without = run(orange, {"--hold", "5"});
  EXPECT_GT(without.stops, 0);
}

}  // namespace

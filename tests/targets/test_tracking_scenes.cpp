// Short tracking scenes from make-clip through huepilot --blobs-out, scored
// against the scenes' own positions by score-tracking: no ID switch where
// two discs of one colour cross, none where a disc hides behind the bar,
// and --hold removes the stops while it is hidden; a scene written with
// --repeat links its frames and repeats their truth.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/file_contents.h"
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

// Frames after the fourth are the first four again, as hard links, and
// their truth lines are the first four's under their own numbers.
TEST_F(TrackingScene, ARepeatedSceneLinksItsFramesAndRepeatsTheirTruth) {
  const RunResult made = runProgram(MAKE_CLIP_PATH, {"--scene", "colours", "--frames", "10", "--repeat", "4",
                                                     "--truth", dir.file("truth.csv"), dir.file("%02d.png")},
                                    tool());
  ASSERT_EQ(made.status, 0) << made.err;
  const auto inode = [&](int n) {
    struct stat info = {};
    char name[8];
    std::snprintf(name, sizeof name, "%02d.png", n);
    return ::stat(dir.file(name).c_str(), &info) == 0 ? static_cast<long>(info.st_ino) : -1L;
  };
  for (int n = 1; n <= 10; ++n) {
    SCOPED_TRACE(n);
    ASSERT_NE(inode(n), -1);
    EXPECT_EQ(inode(n), inode((n - 1) % 4 + 1));
    if (n > 1 && n <= 4) {
      EXPECT_NE(inode(n), inode(1));
    }
  }
  // The header, then the two discs of each of the ten frames.
  const std::vector<std::string> truth = lines(readFile(dir.file("truth.csv")));
  ASSERT_EQ(truth.size(), 21u);
  for (std::size_t line = 9; line < truth.size(); ++line) {
    const std::string frame = truth[line].substr(0, truth[line].find(','));
    const std::string repeated = truth[line - 8].substr(truth[line - 8].find(','));
    EXPECT_EQ(truth[line], std::to_string(std::stoi(frame)) + repeated) << "line " << line;
    EXPECT_EQ(std::stoi(frame), std::stoi(truth[line - 8].substr(0, truth[line - 8].find(','))) + 4);
  }
}

}  // namespace

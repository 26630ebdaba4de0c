// A clip played as a camera: with --loop it starts over at its end and
// drives until stopped; with --realtime the line gets the same commands as
// a run without it, and each frame has a capture time as a live source's
// (the --stats line's capture to command, which a file has not otherwise).
// A camera is refused both: it is live already.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "support/test_app_support.h"

namespace {

const std::vector<std::string> window = {"50", "70", "150", "255", "150", "255", "0"};

std::vector<std::string> withWindow(std::vector<std::string> args) {
  args.insert(args.end(), window.begin(), window.end());
  return args;
}

const cv::Rect placeA(540, 200, 40, 40), placeB(60, 100, 40, 40);

// 13 frames, 7 and 13 processed in one pass: the target at B in those, at
// A in frames 6 and 12, none elsewhere.
std::string twoPlaceClip(const std::string& dir) {
  std::vector<ClipFrame> frames(13);
  frames[5] = frames[11] = ClipFrame{{placeA}};
  frames[6] = frames[12] = ClipFrame{{placeB}};
  return writePngSequence(dir, cv::Size(640, 480), frames);
}

// The command of a one-pass run whose only processed frame shows place.
std::string commandFor(const cv::Rect& place) {
  TempDir dir;
  const std::string clip = writePngSequence(dir.path, cv::Size(640, 480), std::vector<ClipFrame>(7, ClipFrame{{place}}));
  const std::vector<std::string> sent = commands(runHuepilot(withWindow({"--camera", clip}), RunOptions{dir.path}).serial);
  return sent.size() == 1 ? sent[0] : "";
}

// At its end the clip starts over from its first frame, the reads keeping
// their stride: after 7 and 13 of the first pass, 6 and 12 of every next
// one. The end of a pass is no missing frame.
TEST(Played, WithLoopAClipStartsOverAndDrivesUntilStopped) {
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  const std::string clip = twoPlaceClip(dir.path);
  const std::string a = commandFor(placeA), b = commandFor(placeB);
  ASSERT_NE(a, "");
  ASSERT_NE(b, "");
  ASSERT_NE(a, b);

  RunOptions options{dir.path};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool stopped = false;
  options.duringRun = [&](RunControl& control) {
    if (!stopped && (commands(control.sofar->serial).size() >= 6 || std::chrono::steady_clock::now() > deadline)) {
      stopped = true;
      ::kill(control.pid, SIGTERM);
    }
  };
  const RunResult looped = runHuepilot(withWindow({"--loop", "--camera", clip}), options);
  EXPECT_EQ(looped.status, 128 + SIGTERM) << looped.err;
  const std::vector<std::string> sent = commands(looped.serial);
  ASSERT_GE(sent.size(), 6u) << looped.err;
  EXPECT_EQ(std::vector<std::string>(sent.begin(), sent.begin() + 6), (std::vector<std::string>{b, b, a, a, a, a}));
  EXPECT_EQ(looped.err.find("frame not grabbed properly"), std::string::npos) << looped.err;
}

TEST(Played, WithRealtimeTheSameCommandsGoOutAndEachFrameHasACaptureTime) {
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  const std::string clip = twoPlaceClip(dir.path);
  const RunResult plain = runHuepilot(withWindow({"--stats", "1000", "--camera", clip}), RunOptions{dir.path});
  const RunResult paced = runHuepilot(withWindow({"--realtime", "--stats", "1000", "--camera", clip}),
                                      RunOptions{dir.path});
  EXPECT_EQ(paced.status, 255);
  EXPECT_EQ(paced.serial, plain.serial);
  EXPECT_EQ(paced.out, plain.out);
  const std::regex latency(", capture to command median [0-9.]+ ms max [0-9.]+ ms");
  EXPECT_FALSE(std::regex_search(plain.err, latency)) << plain.err;
  EXPECT_TRUE(std::regex_search(lines(paced.err).back(), latency)) << paced.err;
}

TEST(Played, ACameraIsRefusedRealtimeAndLoop) {
  for (const std::vector<std::string>& options : std::vector<std::vector<std::string>>{
           {"--realtime"}, {"--loop", "--camera", "/dev/video0"}, {"--realtime", "--camera", "0"}}) {
    SCOPED_TRACE(testing::PrintToString(options));
    TempDir work;
    const RunResult run = runHuepilot(withWindow(options), RunOptions{work.path});
    EXPECT_EQ(run.status, 2);
    ASSERT_FALSE(lines(run.err).empty());
    EXPECT_EQ(lines(run.err)[0].rfind("huepilot: --realtime and --loop play a video file or an image sequence, not a "
                                      "camera (", 0),
              0u)
        << run.err;
    EXPECT_EQ(run.serial, "");
  }
}

}  // namespace

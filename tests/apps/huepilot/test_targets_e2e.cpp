// huepilot with several signatures, the hold and --blobs-out, end to end
// on generated clips: each signature's targets in the JSON lines against
// the one-window frame run per window on the same images; the hold's
// commands; a FIFO read to its end, and one whose reader stopped reading.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

#include "support/file_contents.h"
#include "support/test_app_support.h"
#include "track/frame_pipeline.h"

namespace {

using nlohmann::json;

const std::vector<std::string> greenWindow = {"50", "70", "120", "-1", "100", "255"};
// Blue, hue about 110, and its window as a signature.
const cv::Scalar blue(200, 60, 20);
const char blueSignature[] = "100,120,120,255,100,255";

std::vector<std::string> args(std::vector<std::string> options) {
  options.insert(options.end(), greenWindow.begin(), greenWindow.end());
  options.push_back("0");
  return options;
}

std::vector<json> jsonLines(const std::string& text) {
  std::vector<json> out;
  for (const std::string& line : lines(text)) out.push_back(json::parse(line));
  return out;
}

// Two green targets and a blue one moving across a few frames: 19 frames,
// 7, 13 and 19 processed.
std::vector<cv::Mat> twoColourClip(cv::Size size) {
  std::vector<cv::Mat> images;
  for (int n = 1; n <= 19; ++n) {
    images.push_back(drawFrame(size, {{cv::Rect(40 + 5 * n, 60, 50, 40), targetColour},
                                      {cv::Rect(300, 200 + 3 * n, 30, 60), targetColour},
                                      {cv::Rect(500 - 4 * n, 350, 70, 70), blue}}));
  }
  return images;
}

// The frame's seen targets against processFrame run on image with each
// window alone, signature by signature; returns how many it compared.
std::size_t expectTheOneWindowRoadsBlobs(const json& f, const cv::Mat& image, const std::vector<ColourWindow>& windows) {
  std::size_t k = 0;
  for (std::size_t signature = 1; signature <= windows.size(); ++signature) {
    FramePipeline alone;
    setUpFramePipeline(alone, image.size(), windows[signature - 1]);
    processFrame(alone, image);
    for (const auto& entry : alone.blobs) {
      const CvBlob& b = *entry.second;
      if (k >= f["targets"].size()) {
        ADD_FAILURE() << "fewer targets than blobs";
        return k;
      }
      const json& t = f["targets"][k++];
      EXPECT_EQ(t["sig"], signature);
      EXPECT_EQ(t["lost"], 0);
      EXPECT_EQ(t["area"], b.area);
      EXPECT_EQ(t["box"], json::array({b.minx, b.miny, b.maxx, b.maxy}));
      EXPECT_NEAR(t["x"].get<double>(), b.centroid.x, 0.0005);
      EXPECT_NEAR(t["y"].get<double>(), b.centroid.y, 0.0005);
      const double width = b.maxx - b.minx + 1.0, height = b.maxy - b.miny + 1.0;
      EXPECT_NEAR(t["fullness"].get<double>(), b.area / (width * height), 0.00005);
      EXPECT_NEAR(t["aspect"].get<double>(), width / height, 0.00005);
    }
  }
  for (std::size_t rest = k; rest < f["targets"].size(); ++rest) EXPECT_GT(f["targets"][rest]["lost"], 0);
  return k;
}

TEST(TargetsE2e, EachSignaturesTargetsAreTheOneWindowRoadsBlobs) {
  const cv::Size size(640, 480);
  const std::vector<cv::Mat> images = twoColourClip(size);
  TempDir clip, work;
  const std::string source = writePngImages(clip.path, images);
  const std::string out = work.file("blobs.jsonl");
  const RunResult run = runHuepilot(args({"--camera", source, "--signature", blueSignature, "--blobs-out", out}),
                                    RunOptions{work.path});
  EXPECT_EQ(run.status, 255);
  const std::vector<json> frames = jsonLines(readFile(out));
  const std::vector<std::string> sent = commands(run.serial);
  ASSERT_EQ(frames.size(), 3u);
  ASSERT_EQ(sent.size(), 3u);
  ColourWindow windows[2] = {{50, 70, 120, 0xFFFFFFFFu, 100, 255}, {100, 120, 120, 255, 100, 255}};
  windows[1].hueWrap = true;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const json& f = frames[i];
    SCOPED_TRACE(f.dump());
    const int n = 7 + 6 * static_cast<int>(i);
    EXPECT_EQ(f["frame"], n);
    EXPECT_TRUE(f["time"].is_number());
    EXPECT_EQ(f["command"].get<std::string>() + "\r\n", sent[i]);
    // The one-window road on the frame as read back, window by window.
    const cv::Mat image = cv::imread(clip.path + "/" + cv::format("frame%04d.png", n));
    const std::size_t k = expectTheOneWindowRoadsBlobs(f, image, {windows[0], windows[1]});
    for (std::size_t t = 0; t < k; ++t) EXPECT_EQ(f["targets"][t]["age"], i + 1);
    EXPECT_EQ(k, 3u) << "two green targets and a blue one";
    EXPECT_EQ(f["targets"].size(), k);
    // The blue one is the largest, and keeps its ID.
    EXPECT_EQ(f["steer"], f["targets"][2]["id"]);
    EXPECT_EQ(f["targets"][0]["id"], frames[0]["targets"][0]["id"]);
    EXPECT_EQ(f["targets"][2]["id"], frames[0]["targets"][2]["id"]);
  }
  EXPECT_NE(frames[0]["targets"][0]["id"], frames[0]["targets"][1]["id"]);
  EXPECT_EQ(lines(run.out), (std::vector<std::string>{"hMin: 50, hMax: 70", "sMin: 120, sMax: 4294967295",
                                                      "vMin: 100, vMax: 255", "signature 2: 100 120 120 255 100 255",
                                                      "blobs out: " + out}));

  // Only signature 1: the green ones; without --signature the command is
  // the one-window run's, byte for byte.
  const RunResult first = runHuepilot(args({"--camera", source, "--target-signature", "1", "--signature",
                                            blueSignature}), RunOptions{work.path});
  const RunResult plain = runHuepilot(args({"--camera", source}), RunOptions{work.path});
  EXPECT_EQ(first.serial, plain.serial);
  EXPECT_NE(run.serial, plain.serial);
}

TEST(TargetsE2e, TwoColoursCrossingGiveEachWindowsOwnBlobs) {
  // make-clip's orange and blue discs on crossing circles, with noise, read
  // back from the same image sequence huepilot reads: they overlap in
  // frames 18 to 25.
  TempDir clip, work;
  const RunResult made = runProgram(MAKE_CLIP_PATH, {"--scene", "colours", "--frames", "61", "--noise", "0.01",
                                                     clip.file("frame%04d.png")}, RunOptions{work.path, false, false});
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string out = work.file("blobs.jsonl");
  const RunResult run = runHuepilot({"--camera", clip.file("frame%04d.png"), "--signature", blueSignature,
                                     "--blobs-out", out, "8", "24", "150", "255", "120", "255", "0"},
                                    RunOptions{work.path});
  EXPECT_EQ(run.status, 255);
  const std::vector<json> frames = jsonLines(readFile(out));
  ASSERT_EQ(frames.size(), 10u);
  ColourWindow orange = {8, 24, 150, 255, 120, 255}, blueWindow = {100, 120, 120, 255, 100, 255};
  blueWindow.hueWrap = true;
  std::size_t compared = 0;
  for (const json& f : frames) {
    SCOPED_TRACE(f.dump());
    const int n = f["frame"];
    compared += expectTheOneWindowRoadsBlobs(f, cv::imread(clip.file(cv::format("frame%04d.png", n))),
                                             {orange, blueWindow});
    if (testing::Test::HasFailure()) return;
  }
  EXPECT_EQ(compared, 20u) << "both discs in every frame";
}

TEST(TargetsE2e, TheHoldRepeatsTheLastCommandWhileTheTargetIsHidden) {
  // Processed frames 1 to 6 (camera frames 7, 13, ...): the target in
  // 1 and 2, hidden in 3 and 4, back in 5, gone from 6 on.
  const cv::Size size(640, 480);
  std::vector<cv::Mat> images(37, drawFrame(size, std::vector<ColourPatch>{}));
  const cv::Rect at[] = {cv::Rect(100, 100, 40, 40), cv::Rect(110, 100, 40, 40), cv::Rect(), cv::Rect(),
                         cv::Rect(500, 300, 40, 40)};
  for (int k = 0; k < 5; ++k) {
    if (!at[k].empty()) images[6 * k + 6] = drawFrame(size, {{at[k], targetColour}});
  }
  TempDir clip, work;
  const std::string source = writePngImages(clip.path, images);
  const RunResult plain = runHuepilot(args({"--camera", source}), RunOptions{work.path});
  const std::vector<std::string> c = commands(plain.serial);
  ASSERT_EQ(c.size(), 6u);
  EXPECT_EQ(c[2], stopCommand);
  EXPECT_EQ(c[3], stopCommand);
  EXPECT_EQ(c[5], stopCommand);
  EXPECT_NE(c[1], stopCommand);
  EXPECT_NE(c[4], stopCommand);
  struct Case {
    const char* hold;
    std::vector<std::string> expected;
  } const cases[] = {
      {"1", {c[0], c[1], c[1], stopCommand, c[4], c[4]}},
      {"2", {c[0], c[1], c[1], c[1], c[4], c[4]}},
      {"5", {c[0], c[1], c[1], c[1], c[4], c[4]}},
  };
  for (const Case& k : cases) {
    const RunResult held = runHuepilot(args({"--camera", source, "--hold", k.hold}), RunOptions{work.path});
    EXPECT_EQ(held.status, 255);
    EXPECT_EQ(commands(held.serial), k.expected) << "--hold " << k.hold;
  }
}

// A clip of small frames with the green target in every one: 40
// processed frames.
std::string smallClip(const TempDir& clip) {
  std::vector<cv::Mat> images;
  for (int n = 1; n <= 241; ++n) {
    images.push_back(drawFrame(cv::Size(160, 120), {{cv::Rect(20 + n % 50, 30, 30, 20), targetColour},
                                                     {cv::Rect(100, 70, 20, 20), targetColour}}));
  }
  return writePngImages(clip.path, images);
}

TEST(TargetsE2e, AFifoReaderGetsEveryLineAndAStoppedOneNeverSlowsTheLoop) {
  TempDir clip, work;
  const std::string source = smallClip(clip);
  const RunResult plain = runHuepilot(args({"--camera", source}), RunOptions{work.path});
  ASSERT_EQ(commands(plain.serial).size(), 40u);

  const std::string fifo = work.file("blobs.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string read;
  std::thread reader([&] {
    const int fd = open(fifo.c_str(), O_RDONLY);
    char buffer[4096];
    for (ssize_t n; fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0;) read.append(buffer, n);
    if (fd >= 0) close(fd);
  });
  const RunResult served = runHuepilot(args({"--camera", source, "--blobs-out", fifo}), RunOptions{work.path});
  reader.join();
  EXPECT_EQ(served.serial, plain.serial);
  const std::vector<json> all = jsonLines(read);
  ASSERT_EQ(all.size(), 40u);
  for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i]["frame"], 7 + 6 * static_cast<int>(i));

  // A reader that opens the FIFO, shrinks it to one page and never reads:
  // the run sends every command as before and ends; the FIFO holds whole
  // lines, fewer than the frames.
  const int stalled = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(stalled, 0);
  ASSERT_GT(fcntl(stalled, F_SETPIPE_SZ, 4096), 0);
  const RunResult stopped = runHuepilot(args({"--camera", source, "--blobs-out", fifo}), RunOptions{work.path});
  EXPECT_EQ(stopped.status, plain.status);
  EXPECT_EQ(stopped.serial, plain.serial);
  std::string held;
  char buffer[8192];
  for (ssize_t n; (n = ::read(stalled, buffer, sizeof buffer)) > 0;) held.append(buffer, n);
  close(stalled);
  ASSERT_FALSE(held.empty());
  EXPECT_EQ(held.back(), '\n');
  const std::vector<json> kept = jsonLines(held);
  EXPECT_LT(kept.size(), 40u);
  EXPECT_EQ(kept.at(0)["frame"], 7);
}

TEST(TargetsE2e, ABlobsOutPathThatCannotBeOpenedEndsTheRunAtOnce) {
  TempDir work;
  const RunResult run = runHuepilot(args({"--blobs-out", work.file("no/such/dir/x")}), RunOptions{work.path});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(lines(run.err), (std::vector<std::string>{"huepilot: --blobs-out: cannot open " +
                                                      work.file("no/such/dir/x") + ": No such file or directory"}));
  EXPECT_EQ(run.serial, "");
}

}  // namespace

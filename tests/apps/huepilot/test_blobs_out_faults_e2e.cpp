// huepilot --blobs-out on targets that fail: a small file system that fills
// up and gets room again, /dev/full, and files that are no place for lines.
// The file only ever holds whole lines, a failure and a recovery are one
// line each on standard error, and the drive line is as without the option.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/file_contents.h"
#include "support/test_app_support.h"

namespace {

const std::vector<std::string> window = {"50", "70", "120", "-1", "100", "255", "0"};

// 300 frames, each processed (--every 1), with five targets: lines of about
// a kilobyte, 300 KB in all.
std::string writeBusyClip(const TempDir& dir) {
  std::vector<ClipFrame> frames;
  for (int i = 0; i < 300; ++i) {
    ClipFrame frame;
    for (int k = 0; k < 5; ++k) frame.targets.push_back(cv::Rect(10 + 120 * k + i % 40, 40 + 60 * k, 30, 30));
    frames.push_back(frame);
  }
  return writePngSequence(dir.path, cv::Size(640, 480), frames);
}

std::vector<std::string> args(const std::string& clip, std::vector<std::string> options) {
  options.insert(options.begin(), {"--camera", clip, "--every", "1"});
  options.insert(options.end(), window.begin(), window.end());
  return options;
}

std::vector<std::string> linesContaining(const std::string& text, const std::string& part) {
  std::vector<std::string> found;
  for (const std::string& line : lines(text)) {
    if (line.find(part) != std::string::npos) found.push_back(line);
  }
  return found;
}

// Every line of text a whole JSON object of a frame, the frames rising;
// returns how many.
std::size_t expectWholeLines(const std::string& text) {
  EXPECT_TRUE(text.empty() || text.back() == '\n') << "the file ends inside a line";
  long lastFrame = 0;
  std::size_t count = 0;
  for (const std::string& line : lines(text)) {
    const nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
    EXPECT_FALSE(object.is_discarded()) << "not a whole object: " << line.substr(0, 80);
    if (object.is_discarded()) continue;
    EXPECT_GT(object["frame"].get<long>(), lastFrame);
    lastFrame = object["frame"].get<long>();
    ++count;
  }
  return count;
}

struct BlobsOutFaults : ::testing::Test {
  static void SetUpTestSuite() {
    clipDir = new TempDir();
    clip = new std::string(writeBusyClip(*clipDir));
    TempDir work;
    withoutOption = new std::string(runHuepilot(args(*clip, {}), RunOptions{work.path}).serial);
  }
  static void TearDownTestSuite() {
    delete withoutOption;
    delete clip;
    delete clipDir;
  }
  static TempDir* clipDir;
  static std::string* clip;
  static std::string* withoutOption;  // the drive line of the clip without --blobs-out
  TempDir work;
};

TempDir* BlobsOutFaults::clipDir = nullptr;
std::string* BlobsOutFaults::clip = nullptr;
std::string* BlobsOutFaults::withoutOption = nullptr;

// A 64 KB tmpfs with a 16 KB file on it: the lines fill it, the test
// removes that file once huepilot says writing fails, lines go on, and it
// fills again. Needs root, for the mount.
TEST_F(BlobsOutFaults, AFullFileSystemKeepsWholeLinesAndSaysWhenItFailsAndRecovers) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting the small tmpfs needs root";
  const std::string mountPoint = work.file("small");
  ASSERT_EQ(mkdir(mountPoint.c_str(), 0755), 0);
  if (mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  }
  const std::string ballast = mountPoint + "/ballast";
  const std::string out = mountPoint + "/targets.jsonl";
  std::ofstream(ballast) << std::string(16 * 1024, 'b');
  bool removed = false;
  RunOptions options{work.path};
  options.duringRun = [&](RunControl& control) {
    if (!removed && control.sofar->err.find("fails") != std::string::npos) {
      removed = unlink(ballast.c_str()) == 0;
    }
  };
  const RunResult run = runHuepilot(args(*clip, {"--blobs-out", out}), options);
  const std::string kept = readFile(out);
  umount2(mountPoint.c_str(), MNT_DETACH);

  EXPECT_EQ(run.status, 255) << run.err;
  EXPECT_TRUE(removed) << run.err;
  const std::vector<std::string> reports = linesContaining(run.err, "--blobs-out");
  const std::string fails = "huepilot: --blobs-out: writing to " + out +
                            " fails: No space left on device; its lines are dropped until it takes them again";
  const std::string recovers = "huepilot: --blobs-out: writing to " + out + " works again";
  ASSERT_GE(reports.size(), 2u) << run.err;
  for (std::size_t k = 0; k < reports.size(); ++k) EXPECT_EQ(reports[k], k % 2 == 0 ? fails : recovers) << k;
  const std::size_t whole = expectWholeLines(kept);
  EXPECT_GT(whole, 48u) << "lines after the room came back";
  EXPECT_LT(whole, 300u);
  EXPECT_EQ(run.serial, *withoutOption);
}

TEST_F(BlobsOutFaults, ADeviceThatFailsEveryWriteIsOneLine) {
  const RunResult run = runHuepilot(args(*clip, {"--blobs-out", "/dev/full"}), RunOptions{work.path});
  EXPECT_EQ(run.status, 255) << run.err;
  EXPECT_EQ(linesContaining(run.err, "--blobs-out"),
            (std::vector<std::string>{"huepilot: --blobs-out: writing to /dev/full fails: No space left on device; "
                                      "its lines are dropped until it takes them again"}));
  EXPECT_EQ(run.serial, *withoutOption);
}

// Refused at start, status 1 and one line, as a path that cannot be opened.
TEST_F(BlobsOutFaults, TheKernelsFilesAreNoPlaceForLines) {
  const RunResult run = runHuepilot(args(*clip, {"--blobs-out", "/proc/version"}), RunOptions{work.path});
  EXPECT_EQ(run.status, 1);
  const std::vector<std::string> reports = linesContaining(run.err, "--blobs-out");
  ASSERT_EQ(reports.size(), 1u) << run.err;
  // As root the file opens for writing and its kind refuses it; else the open does.
  EXPECT_TRUE(reports[0] == "huepilot: --blobs-out: /proc/version is no place for lines: a file of the kernel's own "
                            "(/proc, /sys), which keeps no lines" ||
              reports[0] == "huepilot: --blobs-out: cannot open /proc/version: Permission denied")
      << reports[0];
  EXPECT_EQ(run.serial, "");
}

}  // namespace

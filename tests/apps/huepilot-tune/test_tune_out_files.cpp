// huepilot-tune --out as a file replaced whole: a link at an output's name is
// replaced, never written through, no temporary is left, and each output
// reaches the disk before it takes its name.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "support/file_contents.h"
#include "support/test_app_support.h"
#include "support/tuning_picture.h"

namespace {

// Each test gets its own directory holding a real PNG, runs the tool as a child process with an
// --out prefix in that directory, and judges it by what it leaves there or by the system calls it
// made. A fatal failure in SetUp keeps the test body from running.
class TuneOutFiles : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path.empty());
    picture = dir.file("picture.png");
    ASSERT_TRUE(cv::imwrite(picture, makeTuningPicture().bgr));
  }
  std::vector<std::string> arguments(const std::string& prefix) const {
    // The six bounds are minimum and maximum pairs, here 5 to 25, 200 to 255 and 150 to 255.
    return {picture, "--window", "5", "25", "200", "255", "150", "255", "--out", prefix};
  }
  TempDir dir;
  std::string picture;
};

TEST_F(TuneOutFiles, ALinkAtAnOutputsNameIsReplacedAndItsTargetKept) {
  // The link target lives in a second directory so that it stays out of the listing checked at the
  // end.
  TempDir elsewhere;
  const std::string precious = elsewhere.file("precious.txt");
  // The unnamed stream is destroyed at the end of this statement, so the text is flushed and
  // closed before the tool runs.
  std::ofstream(precious) << "keep me";
  const std::string prefix = dir.file("tuned");
  ASSERT_EQ(symlink(precious.c_str(), (prefix + "-mask.png").c_str()), 0);
  ASSERT_EQ(symlink(precious.c_str(), (prefix + "-overlay.png").c_str()), 0);
  const RunResult run = runTune(arguments(prefix));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(readFile(precious), "keep me");
  for (const char* suffix : {"-mask.png", "-overlay.png"}) {
    struct stat info;
    // lstat looks at the name itself; stat would follow a surviving link and report its regular
    // target.
    ASSERT_EQ(lstat((prefix + suffix).c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode)) << suffix << " is still a link";
    // imread gives an empty image for a file it can't decode, so the size check catches that too.
    EXPECT_EQ(cv::imread(prefix + suffix, cv::IMREAD_UNCHANGED).size(), cv::Size(640, 480)) << suffix;
  }
  std::vector<std::string> names;
  // The iterator also returns dot files, so a leftover hidden temporary would show up as an extra
  // name. Its order is unspecified, hence the sort.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"picture.png", "tuned-mask.png", "tuned-overlay.png"}));
}

// Returns an empty string when the shell finds no strace, which the caller turns into a skip.
std::string stracePath() {
  std::string path;
  if (FILE* pipe = popen("command -v strace", "r")) {
    char line[4096];
    if (std::fgets(line, sizeof line, pipe)) path = line;
    pclose(pipe);
  }
  if (!path.empty() && path.back() == '\n') path.pop_back();
  return path;
}

// The system calls seen by strace: each output's temporary is synchronised,
// renamed over the name, and then its directory is synchronised.
TEST_F(TuneOutFiles, EachOutputIsOnTheDiskBeforeItTakesItsName) {
  const std::string strace = stracePath();
  if (strace.empty()) GTEST_SKIP() << "no strace";
  const std::string log = dir.file("calls.log");
  const std::string prefix = dir.file("tuned");
  // -y prints the path behind each descriptor, which the pattern below relies on; -f follows child
  // processes too.
  std::vector<std::string> args = {"-f", "-y", "-qq", "-e", "trace=fsync,fdatasync,rename,renameat,renameat2",
                                   "-o", log, HUEPILOT_TUNE_BINARY};
  const std::vector<std::string> tune = arguments(prefix);
  args.insert(args.end(), tune.begin(), tune.end());
  RunOptions options;
  options.withSerial = false;
  const RunResult run = runProgram(strace, args, options);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string calls = readFile(log);
  // Skips only if both names are missing; a log with just one goes on and fails the match.
  if (calls.find("fsync") == std::string::npos && calls.find("rename") == std::string::npos) {
    GTEST_SKIP() << "strace traced nothing here: " << calls;
  }
  for (const char* suffix : {"-mask.png", "-overlay.png"}) {
    SCOPED_TRACE(suffix);
    const std::string name = prefix + suffix;
    const std::string temporary = dir.file("\\.tuned" + std::string(suffix) + "\\.[A-Za-z0-9]{6}");
    // fsync(3</dir/.tuned-mask.png.Ab12Cd>) = 0, rename(...) = 0, fsync(4</dir>) = 0
    const std::regex order("fsync\\([0-9]+<" + temporary + ">\\) = 0\\n(?:.*\\n)*?.*rename[a-z0-9]*\\(.*\"" +
                           temporary + "\", .*\"" + name + "\".*= 0\\n(?:.*\\n)*?.*fsync\\([0-9]+<" + dir.path +
                           ">\\) = 0");
    EXPECT_TRUE(std::regex_search(calls, order)) << calls;
  }
}

}  // namespace

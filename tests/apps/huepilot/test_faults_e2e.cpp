// The built program under faults: a serial peer that stalls, drains in small
// bites, hangs up or comes back on a new line; standard output into a closed
// pipe; a viewer polling the snapshots; signals; and the stop command that
// --stop-on-exit sends on every way out.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "support/file_contents.h"
#include "support/test_app_support.h"

namespace {

// 64 x 48 frames, so the bearing from (320, 240) is up and to the left.
// A target centred on (11.5, 11.5): bearing 216.52, integer 216, offset -36,
// command -36 - 50 = -86. The last processed frame's target is centred on
// (49.5, 33.5): bearing 217.35, command -87.
const cv::Size frameSize(64, 48);
const cv::Rect target(2, 2, 20, 20);
const cv::Rect lastTarget(40, 24, 20, 20);
const std::string turn = "D,-86,86\r\n";
const std::string lastTurn = "D,-87,87\r\n";
const int processedFrames = 150;

const std::vector<std::string> window = {"50", "70", "120", "-1", "100", "255"};

std::vector<std::string> arguments(const std::string& source, const std::vector<std::string>& options,
                                   const std::string& debugMode) {
  std::vector<std::string> args = {"--camera", source};
  args.insert(args.end(), options.begin(), options.end());
  args.insert(args.end(), window.begin(), window.end());
  args.push_back(debugMode);
  return args;
}

int countLines(const std::string& text, const std::string& line) {
  const std::vector<std::string> all = lines(text);
  return static_cast<int>(std::count(all.begin(), all.end(), line));
}

std::string lastLine(const std::string& text) {
  const std::vector<std::string> all = lines(text);
  return all.empty() ? std::string() : all.back();
}

// Every piece of serial text is one of the expected whole commands.
::testing::AssertionResult allWhole(const std::string& serial) {
  for (const std::string& command : commands(serial)) {
    if (command != turn && command != lastTurn && command != stopCommand) {
      return ::testing::AssertionFailure() << "not a whole command: '" << command << "'";
    }
  }
  return ::testing::AssertionSuccess();
}

// Whole JPEG data: the start and end markers, and OpenCV decodes it.
bool wholeJpeg(const std::string& data) {
  if (data.size() < 4 || data.compare(0, 2, "\xff\xd8") != 0 || data.compare(data.size() - 2, 2, "\xff\xd9") != 0) {
    return false;
  }
  const std::vector<uchar> bytes(data.begin(), data.end());
  return !cv::imdecode(bytes, cv::IMREAD_UNCHANGED).empty();
}

// Names in dir that start with a dot: snapshot temporaries.
std::vector<std::string> hiddenEntries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename();
    if (name[0] == '.') names.push_back(name);
  }
  return names;
}

int tracedFrames(const RunControl& control) { return static_cast<int>(lines(control.sofar->out).size() - 3) / 3; }

class Faults : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    clipDir = new TempDir();
    std::vector<ClipFrame> frames(6 * processedFrames + 1, ClipFrame{{target}});
    frames[6 * processedFrames] = ClipFrame{{lastTarget}};
    source = new std::string(writePngSequence(clipDir->path, frameSize, frames));
  }
  static void TearDownTestSuite() {
    delete source;
    delete clipDir;
  }
  void SetUp() override { ASSERT_FALSE(work.path.empty()); }

  RunOptions inWorkdir() const {
    RunOptions options;
    options.workdir = work.path;
    return options;
  }

  static TempDir* clipDir;
  static std::string* source;
  TempDir work;
};

TempDir* Faults::clipDir = nullptr;
std::string* Faults::source = nullptr;

TEST_F(Faults, TheFixtureSteersAsDrawn) {
  const RunResult run = runHuepilot(arguments(*source, {}, "0"), inWorkdir());
  EXPECT_EQ(run.status, 255) << run.err;
  std::vector<std::string> expected(processedFrames - 1, turn);
  expected.push_back(lastTurn);
  EXPECT_EQ(commands(run.serial), expected);
}

// The line is full when the program starts, and the peer reads nothing
// until five frames were processed. Then it drains the backlog three bytes at
// a time while the program is stopped (so that the clip cannot end first on a
// loaded machine), and reads freely once the program goes on.
TEST_F(Faults, AStalledPeerDrainingInBitesGetsOnlyWholeCommands) {
  RunOptions options = inWorkdir();
  options.fillLine = true;
  int framesWhenStopped = -1;
  options.duringRun = [&](RunControl& control) {
    if (framesWhenStopped < 0) {
      control.reading = tracedFrames(control) >= 5;
      if (!control.reading) return;
      kill(control.pid, SIGSTOP);
      framesWhenStopped = tracedFrames(control);
      control.bite = 3;
    } else if (control.bite != 0 && control.fillerPending == 0) {
      control.bite = 0;  // the backlog is drained
      kill(control.pid, SIGCONT);
    }
  };
  const RunResult run = runHuepilot(arguments(*source, {}, "1"), options);
  EXPECT_EQ(run.status, 255) << run.err;
  ASSERT_GE(framesWhenStopped, 5);
  ASSERT_LT(framesWhenStopped, processedFrames - 5) << "the clip ended before the peer drained the line";
  EXPECT_TRUE(allWhole(run.serial));
  ASSERT_FALSE(commands(run.serial).empty());
  EXPECT_EQ(commands(run.serial).back(), lastTurn);
  EXPECT_LT(commands(run.serial).size(), static_cast<std::size_t>(processedFrames)) << "none was dropped";
  EXPECT_EQ(lastLine(run.err), "frame not grabbed properly") << "nothing new on a line that backs up";
}

TEST_F(Faults, APeerThatHangsUpIsReportedOnceAndTheRunGoesOn) {
  RunOptions options = inWorkdir();
  bool hungUp = false;
  options.duringRun = [&](RunControl& control) {
    if (!hungUp && commands(control.sofar->serial).size() >= 3) {
      hungUp = true;
      control.hangUp();
    }
  };
  const RunResult run = runHuepilot(arguments(*source, {}, "0"), options);
  EXPECT_EQ(run.status, 255) << run.err;
  EXPECT_TRUE(allWhole(run.serial));
  EXPECT_EQ(countLines(run.err, "serial line: write failed: Input/output error"), 1) << run.err;
  EXPECT_EQ(lastLine(run.err), "frame not grabbed properly");
  EXPECT_EQ(run.err.find("reopen"), std::string::npos) << "reopened without --reopen-serial";
}

TEST_F(Faults, ReopenSerialDrivesTheLineThatComesBack) {
  RunOptions options = inWorkdir();
  options.serialLink = work.file("controller");
  bool replaced = false;
  options.duringRun = [&](RunControl& control) {
    if (!replaced && commands(control.sofar->serial).size() >= 3) {
      replaced = true;
      // Stopped meanwhile, so that the clip cannot end first on a loaded machine.
      kill(control.pid, SIGSTOP);
      EXPECT_TRUE(control.replaceLine());
      kill(control.pid, SIGCONT);
    }
  };
  const RunResult run = runHuepilot(arguments(*source, {"--reopen-serial"}, "0"), options);
  EXPECT_EQ(run.status, 255) << run.err;
  ASSERT_EQ(run.lineStarts.size(), 1u);
  const std::string before = run.serial.substr(0, run.lineStarts[0]);
  const std::string after = run.serial.substr(run.lineStarts[0]);
  EXPECT_TRUE(allWhole(before));
  EXPECT_TRUE(allWhole(after));
  ASSERT_FALSE(commands(after).empty());
  EXPECT_EQ(commands(after).back(), lastTurn);
  const std::string link = options.serialLink;
  EXPECT_EQ(countLines(run.err, "serial line: write failed: Input/output error"), 1) << run.err;
  EXPECT_EQ(countLines(run.err, "serial line: closed after a hang-up; reopening " + link + " about once a second"), 1);
  EXPECT_EQ(countLines(run.err, "serial line: reopened " + link), 1) << run.err;
  EXPECT_EQ(countLines(run.err, "serial line: writes succeed again"), 1) << run.err;
}

TEST_F(Faults, AClosedStandardOutputInDebugModeEndsNothing) {
  RunOptions options = inWorkdir();
  options.duringRun = [](RunControl& control) { control.closeStdout = true; };
  const RunResult run = runHuepilot(arguments(*source, {}, "1"), options);
  EXPECT_EQ(run.status, 255) << run.err;
  EXPECT_EQ(commands(run.serial).size(), static_cast<std::size_t>(processedFrames));
  EXPECT_EQ(lastLine(run.err), "frame not grabbed properly");
}

TEST_F(Faults, AViewerPollingTheSnapshotsNeverReadsAPartialFile) {
  RunOptions options = inWorkdir();
  int reads = 0;
  std::vector<std::string> partial;
  options.duringRun = [&](RunControl&) {
    for (const char* name : {"segmented-smooth.jpg", "blob.jpg"}) {
      if (access(work.file(name).c_str(), F_OK) != 0) continue;  // not written yet
      const std::string data = readFile(work.file(name));
      ++reads;
      if (!wholeJpeg(data)) partial.push_back(std::string(name) + ": " + std::to_string(data.size()) + " bytes");
    }
  };
  const RunResult run = runHuepilot(arguments(*source, {}, "1"), options);
  EXPECT_EQ(run.status, 255) << run.err;
  EXPECT_GT(reads, 10);
  EXPECT_EQ(partial, std::vector<std::string>());
}

// SIGTERM at some point of a debug run, most of which is spent on snapshots:
// both files decode and no temporary is left.
TEST_F(Faults, ASignalLeavesWholeSnapshotsAndNoTemporary) {
  for (int commandsBefore : {2, 7, 20}) {
    SCOPED_TRACE(commandsBefore);
    TempDir dir;
    RunOptions options;
    options.workdir = dir.path;
    options.duringRun = [&](RunControl& control) {
      if (static_cast<int>(commands(control.sofar->serial).size()) >= commandsBefore) kill(control.pid, SIGTERM);
    };
    const RunResult run = runHuepilot(arguments(*source, {}, "1"), options);
    EXPECT_EQ(run.status, 128 + SIGTERM) << run.err;
    EXPECT_TRUE(wholeJpeg(readFile(dir.file("segmented-smooth.jpg"))));
    EXPECT_TRUE(wholeJpeg(readFile(dir.file("blob.jpg"))));
    EXPECT_EQ(hiddenEntries(dir.path), std::vector<std::string>());
  }
}

TEST_F(Faults, ALinkNamedBlobJpgIsReplacedAndItsTargetKept) {
  TempDir elsewhere;
  const std::string precious = elsewhere.file("precious.txt");
  std::ofstream(precious) << "keep me";
  ASSERT_EQ(symlink(precious.c_str(), work.file("blob.jpg").c_str()), 0);
  // A temporary that a killed run left behind goes at start.
  std::ofstream(work.file(".blob.jpg.Ab12Cd")) << "stale";
  const RunResult run = runHuepilot(arguments(*source, {}, "1"), inWorkdir());
  EXPECT_EQ(run.status, 255) << run.err;
  struct stat info;
  ASSERT_EQ(lstat(work.file("blob.jpg").c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_TRUE(wholeJpeg(readFile(work.file("blob.jpg"))));
  EXPECT_EQ(readFile(precious), "keep me");
  EXPECT_EQ(hiddenEntries(work.path), std::vector<std::string>());
}

// A write past the file-size limit (`ulimit -f`) while a snapshot is written
// fails as on a full disk: the usual error form, status 1, the previous
// snapshots stay, no temporary is left, and with --stop-on-exit the stop
// command is sent. The limit is the only thing the run is given: SIGXFSZ
// keeps its default action.
TEST_F(Faults, AFailedSnapshotWriteKeepsThePreviousSnapshots) {
  for (bool stopOnExit : {false, true}) {
    SCOPED_TRACE(stopOnExit ? "with --stop-on-exit" : "without");
    TempDir dir;
    std::ofstream(dir.file("blob.jpg")) << "old blob";
    std::ofstream(dir.file("segmented-smooth.jpg")) << "old mask";
    RunOptions options;
    options.workdir = dir.path;
    // Smaller than any snapshot of the clip (a JPEG's headers alone take
    // more), and larger than what qemu-user writes to a file of its own
    // before main when OpenCV reads /proc/self/auxv (152 bytes on armhf),
    // which would end the emulated run before the program could ignore
    // SIGXFSZ.
    options.fileSizeLimit = 256;
    std::vector<std::string> flags;
    if (stopOnExit) flags.push_back("--stop-on-exit");
    const RunResult run = runHuepilot(arguments(*source, flags, "1"), options);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(lastLine(run.err), "jpeg error 27, File too large");
    EXPECT_EQ(readFile(dir.file("blob.jpg")), "old blob");
    EXPECT_EQ(readFile(dir.file("segmented-smooth.jpg")), "old mask");
    EXPECT_EQ(hiddenEntries(dir.path), std::vector<std::string>());
    // The mask snapshot comes before the first command.
    EXPECT_EQ(run.serial, stopOnExit ? stopCommand : "");
  }
}

// Every way out, with and without --stop-on-exit: the status stays what it
// was; with the option the last line the controller receives is the stop.
TEST_F(Faults, StopOnExitEndsEveryRunWithTheStopCommand) {
  enum Ending { endOfClip, signalled, snapshotError };
  struct Case {
    const char* name;
    Ending ending;
    int signal;
    int status;
  };
  const Case cases[] = {
      {"end of the clip", endOfClip, 0, 255},
      {"SIGINT", signalled, SIGINT, 128 + SIGINT},
      {"SIGTERM", signalled, SIGTERM, 128 + SIGTERM},
      {"SIGHUP", signalled, SIGHUP, 128 + SIGHUP},
      {"snapshot that cannot be created", snapshotError, 0, 1},
  };
  for (const Case& c : cases) {
    for (bool stopOnExit : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (stopOnExit ? " with --stop-on-exit" : " without"));
      TempDir dir;
      RunOptions options;
      options.workdir = dir.path;
      options.removeWorkdir = c.ending == snapshotError;
      if (c.ending == signalled) {
        options.duringRun = [&](RunControl& control) {
          if (commands(control.sofar->serial).size() >= 3) kill(control.pid, c.signal);
        };
      }
      const std::string debugMode = c.ending == snapshotError ? "1" : "0";
      std::vector<std::string> flags;
      if (stopOnExit) flags.push_back("--stop-on-exit");
      const RunResult run = runHuepilot(arguments(*source, flags, debugMode), options);
      EXPECT_EQ(run.status, c.status) << run.err;
      EXPECT_TRUE(allWhole(run.serial));
      const std::vector<std::string> received = commands(run.serial);
      if (c.ending == snapshotError) {
        EXPECT_EQ(run.serial, stopOnExit ? stopCommand : "");
        EXPECT_EQ(lastLine(run.err), "jpeg error 2, No such file or directory");
      } else if (stopOnExit) {
        ASSERT_GE(received.size(), 2u);
        EXPECT_EQ(received.back(), stopCommand);
        EXPECT_EQ(std::count(received.begin(), received.end(), std::string(stopCommand)), 1);
      } else {
        ASSERT_FALSE(received.empty());
        EXPECT_NE(received.back(), stopCommand);
      }
      if (c.ending == endOfClip) {
        EXPECT_EQ(received.size(), static_cast<std::size_t>(processedFrames + (stopOnExit ? 1 : 0)));
      }
    }
  }
}

// The way out on a line that is full when the exit signal comes: the peer
// then drains it a few bytes at a time, or never. The stop command waits
// for the line up to the way out's own wait of 0.5 s, far beyond a frame's
// budget of 6 ms, and arrives whole; a line that stays full gets one line on
// standard error and no part of a command.
TEST_F(Faults, TheWayOutWaitsForAStalledLineThatDrainsInBites) {
  for (bool drains : {true, false}) {
    SCOPED_TRACE(drains ? "the peer drains in bites" : "the peer never reads");
    RunOptions options = inWorkdir();
    options.fillLine = true;
    bool signalled = false;
    options.duringRun = [&](RunControl& control) {
      if (signalled) return;
      control.reading = false;
      if (tracedFrames(control) < 5) return;
      kill(control.pid, SIGTERM);
      signalled = true;
      control.reading = drains;
      control.bite = 3;
    };
    const RunResult run = runHuepilot(arguments(*source, {"--stop-on-exit"}, "1"), options);
    EXPECT_EQ(run.status, 128 + SIGTERM) << run.err;
    EXPECT_TRUE(allWhole(run.serial));
    const std::string report = "serial line: the stop command could not be sent whole within 0.5 s";
    if (drains) {
      ASSERT_FALSE(commands(run.serial).empty());
      EXPECT_EQ(commands(run.serial).back(), stopCommand);
      EXPECT_EQ(countLines(run.err, report), 0) << run.err;
    } else {
      EXPECT_EQ(run.serial.find(stopCommand), std::string::npos);
      EXPECT_EQ(lastLine(run.err), report);
    }
  }
}

// Threads that spin while they live: a loaded machine, on which the
// program and the test's reader get the processor later than they ask.
struct BusyThreads {
  std::atomic<bool> running{true};
  std::vector<std::thread> threads;
  explicit BusyThreads(int count) {
    for (int k = 0; k < count; ++k) {
      threads.emplace_back([this] {
        while (running.load(std::memory_order_relaxed)) {
        }
      });
    }
  }
  ~BusyThreads() {
    running = false;
    for (std::thread& thread : threads) thread.join();
  }
};

// The way out on a line that stalled and then drains four bytes every
// 10 ms, on a loaded machine. A pseudo-terminal opens room to its writer
// in steps of about 512 bytes, so the program finds room about once every
// 1.3 s: its first frames fill the first step with commands, the last one
// in part, and then find none. The exit signal comes once 70 frames are
// done, with that step used up: the rest of the command and the stop
// command wait for the next step, most of a second away, longer than the
// stall bound of 0.5 s a dead line gets. The line took bytes lately, so it
// is draining and gets the longest bound of 2 s: the stop command arrives
// whole and last, with no line on standard error.
TEST_F(Faults, TheWayOutWaitsForALineThatDrainsAFewBytesAtATimeUnderLoad) {
  BusyThreads load(static_cast<int>(std::max(2u, std::thread::hardware_concurrency() / 4)));
  RunOptions options = inWorkdir();
  options.fillLine = true;
  bool signalled = false;
  options.duringRun = [&](RunControl& control) {
    control.bite = 4;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!signalled && tracedFrames(control) >= 70) {
      kill(control.pid, SIGTERM);
      signalled = true;
    }
  };
  const RunResult run = runHuepilot(arguments(*source, {"--stop-on-exit"}, "1"), options);
  EXPECT_EQ(run.status, 128 + SIGTERM) << run.err;
  EXPECT_TRUE(allWhole(run.serial));
  ASSERT_FALSE(commands(run.serial).empty());
  EXPECT_EQ(commands(run.serial).back(), stopCommand);
  EXPECT_EQ(run.err.find("serial line:"), std::string::npos) << run.err;
}

}  // namespace

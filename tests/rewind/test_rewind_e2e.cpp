// huepilot --rewind on a clip, run as a user runs it: a save on SIGUSR1
// replays through huepilot into the very bytes the line received, the
// memory keeps only its seconds and bytes, a save asked for during a save
// is not started, a save that cannot be written leaves nothing and the run
// goes on, and without --rewind SIGUSR1 still ends the program.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/file_contents.h"
#include "support/temp_dir.h"
#include "support/test_app_support.h"

namespace {

// make-clip's disc with the window of its demo: turns both ways and stops.
const std::vector<std::string> window = {"8", "24", "150", "255", "120", "255", "0"};
// 600 camera frames: the first sizes the images, then 99 are processed.
const int clipFrames = 600;
const std::size_t processedFrames = (clipFrames - 1) / 6;

class RewindRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    clipDir = new TempDir();
    ChildProcess maker(MAKE_CLIP_PATH, {"--frames", std::to_string(clipFrames), "--repeat", "96",
                                        clipDir->path + "/%06d.png"});
    ASSERT_EQ(maker.wait(60000), 0) << maker.problem;
  }
  static void TearDownTestSuite() {
    delete clipDir;
    clipDir = nullptr;
  }
  static std::string clip() { return clipDir->path + "/%06d.png"; }

  std::vector<std::string> recordArgs(const std::vector<std::string>& rewindOptions) {
    return concat(concat({"--camera", clip(), "--rewind-dir", work.path}, rewindOptions), window);
  }

  // The folders and temporaries in the rewind directory.
  std::vector<std::string> savedEntries() {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(work.path)) names.insert(entry.path().filename());
    return std::vector<std::string>(names.begin(), names.end());
  }

  static TempDir* clipDir;
  TempDir work;
};

TempDir* RewindRun::clipDir = nullptr;

// Sends signal once, when the line has received at least after commands.
std::function<void(RunControl&)> signalAfter(std::size_t after, int number) {
  auto sent = std::make_shared<bool>(false);
  return [=](RunControl& control) {
    if (!*sent && commands(control.sofar->serial).size() >= after) {
      kill(control.pid, number);
      *sent = true;
    }
  };
}

// One frame line of frames.txt.
struct FrameLine {
  long k, runFrame;
  double seconds;
  std::string command, line;
};

std::vector<FrameLine> frameLines(const std::string& folder) {
  std::vector<FrameLine> result;
  std::istringstream in(readFile(folder + "/frames.txt"));
  for (std::string text; std::getline(in, text);) {
    if (text.empty() || text[0] == '#') continue;
    std::istringstream fields(text);
    FrameLine f;
    std::string window[7];
    unsigned minArea, maxArea;
    fields >> f.k >> f.runFrame >> f.seconds;
    for (std::string& w : window) fields >> w;
    fields >> minArea >> maxArea >> f.command >> f.line;
    result.push_back(f);
  }
  return result;
}

// The picture files of a folder, and how many distinct files they are.
void countPictures(const std::string& folder, std::size_t& names, std::size_t& files, std::uintmax_t& bytes) {
  std::set<ino_t> inodes;
  names = 0;
  bytes = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() != ".png") continue;
    ++names;
    struct stat s;
    if (stat(entry.path().c_str(), &s) == 0 && inodes.insert(s.st_ino).second) bytes += s.st_size;
  }
  files = inodes.size();
}

// Under qemu-user a 32-bit program reads the 64-bit emulator's size (the
// 4 GB it reserves for the guest, more than a 32-bit process can have) and,
// for a limit above 4 GB, no limit at all: an address-space limit set from
// outside cannot reach it.
bool underThirtyTwoBitEmulation() {
  if (sizeof(void*) != 4) return false;
  std::ifstream statm("/proc/self/statm");
  unsigned long long pages = 0;
  statm >> pages;
  return pages * static_cast<unsigned long long>(sysconf(_SC_PAGESIZE)) > 3500000000ull;
}

std::size_t countOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST_F(RewindRun, ASaveOnSignalReplaysIntoTheBytesTheLineReceived) {
  RunOptions options;
  options.duringRun = signalAfter(40, SIGUSR1);
  const RunResult run = runHuepilot(recordArgs({"--rewind", "60"}), options);
  ASSERT_EQ(run.status, 255) << run.err;
  const std::vector<std::string> sent = commands(run.serial);
  ASSERT_EQ(sent.size(), processedFrames);
  EXPECT_NE(run.out.find("rewind: the last 60 s, at most 256 MB, saved under " + work.path + " on SIGUSR1\n"),
            std::string::npos)
      << run.out;

  const std::vector<std::string> saved = savedEntries();
  ASSERT_EQ(saved.size(), 1u) << run.err;
  ASSERT_EQ(saved[0].compare(0, 7, "rewind-"), 0);
  const std::string folder = work.file(saved[0]);
  EXPECT_EQ(countOf(run.err, "rewind: saved "), 1u) << run.err;
  EXPECT_NE(run.err.find(" in " + folder + "\n"), std::string::npos) << run.err;

  // Each kept frame with the command the line took for it.
  const std::vector<FrameLine> frames = frameLines(folder);
  ASSERT_GE(frames.size(), 10u);
  std::string recorded;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(frames[i].k));
    EXPECT_EQ(frames[i].k, static_cast<long>(i + 1));
    ASSERT_GE(frames[i].runFrame, 1);
    ASSERT_LE(frames[i].runFrame, static_cast<long>(sent.size()));
    if (i > 0) {
      EXPECT_GT(frames[i].runFrame, frames[i - 1].runFrame);
    }
    EXPECT_EQ(frames[i].command + "\r\n", sent[frames[i].runFrame - 1]);
    EXPECT_EQ(frames[i].line, "whole");
    recorded += frames[i].command + "\r\n";
  }
  std::size_t names, files;
  std::uintmax_t bytes;
  countPictures(folder, names, files, bytes);
  EXPECT_EQ(names, 1 + 6 * frames.size());
  EXPECT_EQ(files, frames.size());

  // The folder's own replay command, through huepilot.
  RunOptions replayOptions;
  replayOptions.environment.push_back({"HUEPILOT", HUEPILOT_BINARY});
  const RunResult replay = runProgram(folder + "/replay.sh", {}, replayOptions);
  EXPECT_EQ(replay.status, 255) << replay.err;
  EXPECT_EQ(replay.serial, recorded);
}

TEST_F(RewindRun, SignaturesAndTheTargetsOptionsGoIntoTheReplay) {
  // The disc's window and one of the ground's brown blotches, the larger
  // of their full enough blobs steered toward.
  const std::vector<std::string> options = {"--rewind", "60", "--signature", "5,25,60,140,80,210",
                                            "--min-fullness", "0.6", "--ref", "300,200"};
  RunOptions saveEarly;
  saveEarly.duringRun = signalAfter(12, SIGUSR1);
  const RunResult run = runHuepilot(recordArgs(options), saveEarly);
  ASSERT_EQ(run.status, 255) << run.err;
  const std::vector<std::string> saved = savedEntries();
  ASSERT_EQ(saved.size(), 1u) << run.err;
  const std::string folder = work.file(saved[0]);
  EXPECT_NE(readFile(folder + "/replay.sh").find("--signature 5,25,60,140,80,210 --min-fullness 0.6 --ref 300,200 "
                                                 "8 24 150 255 120 255 0"),
            std::string::npos)
      << readFile(folder + "/replay.sh");
  std::string recorded;
  for (const FrameLine& f : frameLines(folder)) recorded += f.command + "\r\n";
  ASSERT_FALSE(recorded.empty());
  RunOptions replayOptions;
  replayOptions.environment.push_back({"HUEPILOT", HUEPILOT_BINARY});
  const RunResult replay = runProgram(folder + "/replay.sh", {}, replayOptions);
  EXPECT_EQ(replay.status, 255) << replay.err;
  EXPECT_EQ(replay.serial, recorded);
}

TEST_F(RewindRun, TheMemoryKeepsOnlyItsSecondsAndBytes) {
  struct Case {
    std::vector<std::string> options;
    double seconds;            // the kept frames span at most this
    std::uintmax_t bytes;      // and their pictures at most this
  };
  const Case cases[] = {
      {{"--rewind", "0.25", "--rewind-on-exit"}, 0.25, 300000000},
      {{"--rewind", "60", "--rewind-memory", "1", "--rewind-on-exit"}, 60, 1000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options[1] + " s");
    TempDir dir;
    std::vector<std::string> args = concat({"--camera", clip(), "--rewind-dir", dir.path}, c.options);
    const RunResult run = runHuepilot(concat(args, window), RunOptions());
    ASSERT_EQ(run.status, 255) << run.err;
    ASSERT_EQ(commands(run.serial).size(), processedFrames);
    std::vector<std::string> saved;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path)) saved.push_back(entry.path());
    ASSERT_EQ(saved.size(), 1u) << run.err;
    const std::vector<FrameLine> frames = frameLines(saved[0]);
    ASSERT_FALSE(frames.empty());
    EXPECT_GT(frames.front().runFrame, 1);  // the first frames were dropped
    EXPECT_LE(frames.back().seconds, c.seconds);
    std::size_t names, files;
    std::uintmax_t bytes;
    countPictures(saved[0], names, files, bytes);
    EXPECT_EQ(names, 1 + 6 * frames.size());
    EXPECT_EQ(files, frames.size());
    EXPECT_LE(bytes, c.bytes);
  }
}

TEST_F(RewindRun, ASaveAskedForDuringASaveIsReportedAndNotStarted) {
  std::atomic<pid_t> pid{-1};
  std::atomic<bool> done{false};
  // Once the first save's temporary is there, ask again.
  std::thread watcher([&] {
    while (!done) {
      bool partial = false;
      std::error_code error;
      for (std::filesystem::directory_iterator entry(work.path, error), end; !error && entry != end;
           entry.increment(error)) {
        partial = partial || entry->path().filename().string().rfind(".rewind-partial-", 0) == 0;
      }
      if (partial && pid > 0) {
        kill(pid, SIGUSR1);
        return;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  RunOptions options;
  const auto first = signalAfter(70, SIGUSR1);
  options.duringRun = [&](RunControl& control) {
    pid = control.pid;
    first(control);
  };
  const RunResult run = runHuepilot(recordArgs({"--rewind", "60"}), options);
  done = true;
  watcher.join();
  ASSERT_EQ(run.status, 255) << run.err;
  EXPECT_EQ(commands(run.serial).size(), processedFrames);
  EXPECT_EQ(countOf(run.err, "rewind: a save is already running; this one is not started\n"), 1u) << run.err;
  EXPECT_EQ(countOf(run.err, "rewind: saved "), 1u) << run.err;
  const std::vector<std::string> saved = savedEntries();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].compare(0, 7, "rewind-"), 0);
}

TEST_F(RewindRun, ASaveOnAFullDiskLeavesNothingAndTheRunGoesOn) {
  RunOptions options;
  options.duringRun = signalAfter(30, SIGUSR1);
  // Smaller than one picture; a write past it fails as on a full disk.
  // SIGXFSZ keeps its default action, which would end the run if the
  // program did not ignore it.
  options.fileSizeLimit = 100000;
  const RunResult run = runHuepilot(recordArgs({"--rewind", "60"}), options);
  EXPECT_EQ(run.status, 255) << run.err;
  EXPECT_EQ(commands(run.serial).size(), processedFrames);
  EXPECT_NE(run.err.find("\nrewind: not saved under " + work.path + ": write 000007.png: File too large\n"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(countOf(run.err, "rewind:"), 1u) << run.err;
  EXPECT_EQ(savedEntries(), std::vector<std::string>{});
}

// The room --rewind-memory asks for may be more than the board has: memory
// that runs out first costs the recording its oldest frames and one line,
// never the run. The program's address space is capped at what it uses
// once running, plus 100 MB, well under the 4000 MB asked for: the
// recording stops growing with its reserve left, so the frame loop's own
// allocations still find room. The cap comes once every thread runs (ten
// commands in), and glibc keeps one arena: each thread's own arena reserves
// 64 MB of address space on its first contended allocation, which would
// spend the 100 MB outside the recording on a loaded machine.
TEST_F(RewindRun, MemoryThatRunsOutBeforeItsBoundCostsFramesNotTheRun) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer maps far more than any address-space limit leaves";
#endif
  if (underThirtyTwoBitEmulation()) GTEST_SKIP() << "a 32-bit program under qemu-user cannot see the emulator's address-space limit";
  RunOptions options;
  options.environment = {{"MALLOC_ARENA_MAX", "1"}};
  const std::string ranOut = "rewind: memory ran out; keeping at most ";
  auto capped = std::make_shared<bool>(false);
  auto commandsAtLine = std::make_shared<std::size_t>(0);
  auto stopped = std::make_shared<bool>(false);
  options.duringRun = [=](RunControl& control) {
    const std::size_t sent = commands(control.sofar->serial).size();
    if (!*capped && sent >= 10) {
      std::ifstream status("/proc/" + std::to_string(control.pid) + "/status");
      long long kilobytes = 0;
      for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmSize:", 0) == 0) kilobytes = std::stoll(line.substr(7));
      }
      const rlimit cap = {static_cast<rlim_t>((kilobytes + 100000) * 1024), static_cast<rlim_t>((kilobytes + 100000) * 1024)};
      *capped = kilobytes > 0 && prlimit(control.pid, RLIMIT_AS, &cap, nullptr) == 0;
    }
    if (*commandsAtLine == 0 && control.sofar->err.find(ranOut) != std::string::npos) *commandsAtLine = sent;
    if (!*stopped && *commandsAtLine > 0 && sent >= *commandsAtLine + 30) {
      kill(control.pid, SIGTERM);
      *stopped = true;
    }
  };
  const RunResult run = runHuepilot(
      concat({"--camera", clip(), "--loop", "--rewind-dir", work.path, "--rewind", "600", "--rewind-memory", "4000"},
             window),
      options);
  ASSERT_TRUE(*capped);
  EXPECT_EQ(run.status, 128 + SIGTERM) << "the run ended before its signal\n" << run.err.substr(0, 2000);
  EXPECT_GT(*commandsAtLine, 0u) << run.err.substr(0, 2000);
  EXPECT_GE(commands(run.serial).size(), *commandsAtLine + 30) << "the frames went on after the line";
}

TEST_F(RewindRun, AnExitSignalStopsTheVehicleThenSavesWithRewindOnExit) {
  RunOptions options;
  options.duringRun = signalAfter(30, SIGTERM);
  const RunResult run = runHuepilot(recordArgs({"--rewind", "60", "--rewind-on-exit", "--stop-on-exit"}), options);
  EXPECT_EQ(run.status, 128 + SIGTERM) << run.err;
  const std::vector<std::string> sent = commands(run.serial);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back(), stopCommand);
  const std::vector<std::string> saved = savedEntries();
  ASSERT_EQ(saved.size(), 1u) << run.err;
  const std::vector<FrameLine> frames = frameLines(work.file(saved[0]));
  ASSERT_FALSE(frames.empty());
  // The frames up to the signal, with the commands the line took.
  for (const FrameLine& frame : frames) {
    ASSERT_LT(frame.runFrame, static_cast<long>(sent.size()));  // the stop command is no frame's
    EXPECT_EQ(frame.command + "\r\n", sent[frame.runFrame - 1]);
  }

}

TEST_F(RewindRun, WithoutRewindSignalUser1EndsTheProgram) {
  RunOptions options;
  options.duringRun = signalAfter(1, SIGUSR1);
  const RunResult run = runHuepilot(concat({"--camera", clip()}, window), options);
  EXPECT_EQ(run.status, 128 + SIGUSR1) << run.err;
  EXPECT_EQ(savedEntries(), std::vector<std::string>{});
}

// Saves of earlier runs in the rewind directory: after the save at the end
// of this run only the newest --rewind-keep stay, each removed one a line.
TEST_F(RewindRun, OnlyTheNewestSavesStay) {
  for (const char* earlier : {"rewind-20200101T000000Z", "rewind-20200101T000000Z-2", "rewind-20200102T000000Z"}) {
    std::filesystem::create_directory(work.file(earlier));
  }
  const RunResult run = runHuepilot(recordArgs({"--rewind", "60", "--rewind-on-exit", "--rewind-keep", "2"}), RunOptions());
  EXPECT_EQ(run.status, 255) << run.err;
  const std::vector<std::string> saved = savedEntries();
  ASSERT_EQ(saved.size(), 2u) << run.err;
  EXPECT_EQ(saved[0], "rewind-20200102T000000Z");
  EXPECT_EQ(saved[1].compare(0, 9, "rewind-20"), 0);
  EXPECT_NE(saved[1].compare(0, 11, "rewind-2020"), 0);
  for (const char* removed : {"rewind-20200101T000000Z", "rewind-20200101T000000Z-2"}) {
    EXPECT_EQ(countOf(run.err, "rewind: removed the oldest save " + work.file(removed) + " (keeping 2)\n"), 1u)
        << run.err;
  }
}

}  // namespace

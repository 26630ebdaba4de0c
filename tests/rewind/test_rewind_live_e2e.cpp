// huepilot --rewind with --serve on a clip, driven from the tuning page over
// HTTP: a window changed mid-run is part of the recording, the page's save
// button saves once and reports a second press while the save runs, and
// each window range of the folder replays, through replay.sh, into the
// very bytes the line received for its frames.
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include <httplib.h>

#include "support/child_process.h"
#include "support/file_contents.h"
#include "support/temp_dir.h"
#include "support/test_app_support.h"

namespace {

// make-clip's disc with the window of its demo: turns both ways and stops.
const std::vector<std::string> clipWindow = {"8", "24", "150", "255", "120", "255", "0"};
// The page's window, which keeps nothing of the clip: a pure white pixel only.
const std::string nothingQuery = "hMin=0&hMax=0&sMin=0&sMax=0&vMin=255&vMax=255";
const std::string nothingWindow = "0 0 0 0 255 255 0";
// 1200 camera frames, 199 processed: far more than the run needs before its
// save, which it ends with, on a slow machine too.
const int clipFrames = 1200;
// Commands before the window changes, and after it before the save.
const std::size_t commandsBeforeChange = 10;
const std::size_t commandsBeforeSave = 10;

struct Page {
  int port = 0;
  std::string token;
};

// The page's address from what huepilot printed so far; false before it.
bool pageFrom(const std::string& err, Page& page) {
  std::smatch match;
  static const std::regex line(
      "huepilot: serving the tuning page at http://127\\.0\\.0\\.1:([0-9]+)/\\?token=([0-9a-f]{32})\n");
  if (!std::regex_search(err, match, line)) return false;
  page.port = std::stoi(match[1]);
  page.token = match[2];
  return true;
}

std::size_t countOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// One frame line of frames.txt: its numbers, window and command.
struct FrameLine {
  long k = 0, runFrame = 0;
  std::string window, command;
};

std::vector<FrameLine> frameLines(const std::string& text) {
  std::vector<FrameLine> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    FrameLine f;
    double seconds;
    std::string bound[6], wrap, minArea, maxArea, whole;
    fields >> f.k >> f.runFrame >> seconds;
    for (std::string& b : bound) fields >> b;
    fields >> wrap >> minArea >> maxArea >> f.command >> whole;
    for (const std::string& b : bound) f.window += b + " ";
    f.window += wrap == "wrap" ? "1" : "0";
    result.push_back(f);
  }
  return result;
}

TEST(RewindLive, AWindowChangedOnThePageIsRecordedAndEachRangeReplaysIntoTheLinesBytes) {
  TempDir clipDir, work;
  ChildProcess maker(MAKE_CLIP_PATH, {"--frames", std::to_string(clipFrames), "--repeat", "96",
                                      clipDir.path + "/%06d.png"});
  ASSERT_EQ(maker.wait(60000), 0) << maker.problem;

  // The page's answers: the window, then the save without the token, then
  // two presses of the save button, the second at once, while the first
  // save is still writing its folder (each picture is synced to disk).
  int windowStatus = 0, refusedStatus = 0, firstSaveStatus = 0, secondSaveStatus = 0;
  std::string firstSaveBody, secondSaveBody;
  std::size_t sentBeforeChange = 0;
  std::unique_ptr<httplib::Client> client;
  Page page;
  RunOptions options;
  bool ended = false;
  options.duringRun = [&](RunControl& control) {
    if (firstSaveStatus != 0) {
      // The rest of the clip adds nothing: the run ends once the save did.
      const std::string& err = control.sofar->err;
      const bool saveReported =
          err.find("rewind: saved ") != std::string::npos || err.find("rewind: not saved") != std::string::npos;
      if (!ended && saveReported) {
        kill(control.pid, SIGTERM);
        ended = true;
      }
      return;
    }
    const std::size_t sent = commands(control.sofar->serial).size();
    if (!client && pageFrom(control.sofar->err, page)) {
      client.reset(new httplib::Client("127.0.0.1", page.port));
      client->set_read_timeout(10, 0);
      client->set_keep_alive(true);
    }
    if (!client) return;
    const std::string token = "?token=" + page.token;
    if (windowStatus == 0 && sent >= commandsBeforeChange) {
      sentBeforeChange = sent;
      auto answer = client->Post("/window" + token + "&" + nothingQuery, "", "text/plain");
      windowStatus = answer ? answer->status : -1;
    } else if (windowStatus != 0 && sent >= sentBeforeChange + commandsBeforeSave &&
               control.sofar->err.find("huepilot: window changed: ") != std::string::npos) {
      auto refused = client->Post("/rewind-save", "", "text/plain");  // no token: no save
      refusedStatus = refused ? refused->status : -1;
      auto first = client->Post("/rewind-save" + token, "", "text/plain");
      auto second = client->Post("/rewind-save" + token, "", "text/plain");
      firstSaveStatus = first ? first->status : -1;
      secondSaveStatus = second ? second->status : -1;
      if (first) firstSaveBody = first->body;
      if (second) secondSaveBody = second->body;
    }
  };
  const RunResult run = runHuepilot(
      concat({"--rewind", "60", "--rewind-dir", work.path, "--serve", "0", "--camera", clipDir.path + "/%06d.png"},
             clipWindow),
      options);
  ASSERT_EQ(run.status, 128 + SIGTERM) << run.err;
  const std::vector<std::string> sent = commands(run.serial);
  ASSERT_EQ(windowStatus, 200) << run.err;
  EXPECT_EQ(refusedStatus, 403);
  ASSERT_EQ(firstSaveStatus, 200) << "the clip ended before the save was asked for\n" << run.err;
  EXPECT_EQ(firstSaveBody, "{\"result\":\"a save of the rewind is under way; its line is on standard error\"}");
  EXPECT_EQ(secondSaveStatus, 409);
  EXPECT_EQ(secondSaveBody, "{\"error\":\"a save of the rewind is already asked for or running\"}");
  const std::vector<std::string> errLines = lines(run.err);
  EXPECT_EQ(std::count(errLines.begin(), errLines.end(), "huepilot: window changed: 0 0 0 0 255 255"), 1)
      << run.err;
  EXPECT_EQ(countOf(run.err, "rewind: a save is already running; this one is not started\n"), 1u) << run.err;
  EXPECT_EQ(countOf(run.err, "rewind: saved "), 1u) << run.err;

  // One folder, the one the save's line names, complete: the run ended after
  // that line.
  std::vector<std::string> saved;
  for (const auto& entry : std::filesystem::directory_iterator(work.path)) saved.push_back(entry.path());
  ASSERT_EQ(saved.size(), 1u) << run.err;
  const std::string folder = saved[0];
  EXPECT_EQ(std::filesystem::path(folder).filename().string().compare(0, 7, "rewind-"), 0) << folder;
  EXPECT_NE(run.err.find(" in " + folder + "\n"), std::string::npos) << run.err;

  // The frames as the line took them: the clip's window up to the change,
  // the page's after it, the change no earlier than it was posted.
  const std::string framesText = readFile(folder + "/frames.txt");
  const std::vector<FrameLine> frames = frameLines(framesText);
  std::size_t firstChanged = 0;
  while (firstChanged < frames.size() && frames[firstChanged].window != nothingWindow) ++firstChanged;
  ASSERT_GT(firstChanged, 0u) << framesText;
  ASSERT_LT(firstChanged, frames.size()) << framesText;
  EXPECT_GT(frames[firstChanged].runFrame, static_cast<long>(sentBeforeChange));
  const std::string clipWindowText = "8 24 150 255 120 255 0";
  for (std::size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(frames[i].k));
    EXPECT_EQ(frames[i].k, static_cast<long>(i + 1));
    EXPECT_EQ(frames[i].window, i < firstChanged ? clipWindowText : nothingWindow);
    ASSERT_GE(frames[i].runFrame, 1);
    ASSERT_LE(frames[i].runFrame, static_cast<long>(sent.size()));
    EXPECT_EQ(frames[i].command + "\r\n", sent[frames[i].runFrame - 1]);
    if (i >= firstChanged) {
      EXPECT_EQ(sent[frames[i].runFrame - 1], stopCommand);
    }
  }
  // The disc was steered for before the change: range 1 shows more than stops.
  std::size_t turns = 0;
  for (std::size_t i = 0; i < firstChanged; ++i) turns += frames[i].command + "\r\n" != stopCommand;
  EXPECT_GT(turns, 0u) << framesText;

  // frames.txt names the two ranges with their windows.
  const std::string range1 = "# range 1: frames 1-" + std::to_string(firstChanged) + ": " + clipWindowText + "\n";
  const std::string range2 = "# range 2: frames " + std::to_string(firstChanged + 1) + "-" +
                             std::to_string(frames.size()) + ": " + nothingWindow + "\n";
  EXPECT_NE(framesText.find(range1), std::string::npos) << framesText;
  EXPECT_NE(framesText.find(range2), std::string::npos) << framesText;
  EXPECT_EQ(countOf(framesText, "# range "), 2u) << framesText;

  // replay.sh RANGE --serial LINE: the harness puts --serial LINE first, so
  // a two-line wrapper puts the range back in front.
  const std::string wrapper = work.file("replay-range");
  std::ofstream(wrapper) << "#!/bin/sh\nexec \"" << folder << "/replay.sh\" \"$3\" \"$1\" \"$2\"\n";
  ASSERT_EQ(chmod(wrapper.c_str(), 0755), 0);
  RunOptions replayOptions;
  replayOptions.environment.push_back({"HUEPILOT", HUEPILOT_BINARY});
  const std::pair<std::size_t, std::size_t> ranges[] = {{0, firstChanged}, {firstChanged, frames.size()}};
  for (int r = 1; r <= 2; ++r) {
    SCOPED_TRACE("replay.sh " + std::to_string(r));
    const RunResult replay = runProgram(wrapper, {std::to_string(r)}, replayOptions);
    EXPECT_EQ(replay.status, 255) << replay.err;
    const std::vector<std::string> replayed = commands(replay.serial);
    ASSERT_EQ(replayed.size(), frames.size()) << replay.err;
    std::string expected, got;
    for (std::size_t i = ranges[r - 1].first; i < ranges[r - 1].second; ++i) {
      expected += sent[frames[i].runFrame - 1];
      got += replayed[i];
    }
    EXPECT_EQ(got, expected);
  }
}

}  // namespace

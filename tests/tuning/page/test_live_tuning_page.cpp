// The tuning page served by huepilot while it drives, in a real headless
// Chromium: the pictures change, a slider's window turns the line's commands
// into stops from the next frames, and the window kept through the page is
// what a restarted huepilot starts with.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/test_app_support.h"
#include "support/webdriver.h"

using nlohmann::json;

namespace {

const cv::Size frameSize(640, 480);
// The clip's target (hue 60, saturation 204, value 200) passes; with sMin
// 255 nothing does.
const std::vector<std::string> targetWindow = {"50", "70", "150", "255", "150", "255", "0"};

// An image sequence of 9999 frames, thirteen drawn (a target moving right,
// always up and left, away from the dead zone)
// and the rest hard links to them (thirteen, so that the frames huepilot
// processes, every sixth, show each place in turn): huepilot drives it for half a minute or
// more, as long as the page needs.
std::string longSequence(const std::string& dir) {
  std::vector<ClipFrame> frames;
  for (int i = 0; i < 13; ++i) frames.push_back({{cv::Rect(20 + 15 * i, 60, 60, 60)}});
  const std::string pattern = writePngSequence(dir, frameSize, frames);
  for (int n = 14; n <= 9999; ++n) {
    char name[4096], original[4096];
    std::snprintf(name, sizeof name, pattern.c_str(), n);
    std::snprintf(original, sizeof original, pattern.c_str(), (n - 1) % 13 + 1);
    if (::link(original, name) != 0) return "";
  }
  return pattern;
}

TEST(LiveTuningPage, RetunesTheDrivingControllerAndKeepsTheWindowForTheNextStart) {
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  const std::string clip = longSequence(dir.path);
  ASSERT_FALSE(clip.empty());
  Browser browser;
  ASSERT_TRUE(startBrowser(browser)) << browser.problem;
  const std::string kept = dir.file("kept-settings");

  enum Phase { waitingForAddress, watching, waitingForChange, keeping, done };
  Phase phase = waitingForAddress;
  std::set<std::uint32_t> overlays;
  std::size_t commandsAtChange = 0;
  std::string keptShown, problem;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  RunOptions options{dir.path};
  options.duringRun = [&](RunControl& control) {
    const RunResult& sofar = *control.sofar;
    if (phase != done && std::chrono::steady_clock::now() > deadline) {
      problem = "timed out in phase " + std::to_string(phase);
      phase = done;
      ::kill(control.pid, SIGTERM);
    }
    std::smatch match;
    switch (phase) {
      case waitingForAddress:
        if (!std::regex_search(sofar.err, match, std::regex("huepilot: serving the tuning page at (\\S+)\n"))) return;
        navigate(browser, match[1]);
        if (!waitFor(browser, "return document.getElementById('overlay').naturalWidth === 640 &&"
                              " !document.getElementById('controller').hidden &&"
                              " !document.getElementById('keep-controls').hidden;", 15000)) {
          problem = "the page did not load: " + runScript(browser, "return document.body.innerText;").dump();
          phase = done;
          ::kill(control.pid, SIGTERM);
          return;
        }
        phase = watching;
        return;
      case watching: {
        const json picture = runScript(browser, pictureScript, {"overlay"});
        if (picture.is_object()) overlays.insert(picture["hash"].get<std::uint32_t>());
        if (overlays.size() < 3) return;
        // The slider moved to 255, as a user drags it: its input event.
        runScript(browser, "const r = document.getElementById('sMin-range'); r.value = 255;"
                           " r.dispatchEvent(new Event('input'));");
        phase = waitingForChange;
        return;
      }
      case waitingForChange:
        if (sofar.err.find("huepilot: window changed: 50 70 255 255 150 255\n") == std::string::npos) return;
        commandsAtChange = commands(sofar.serial).size();
        phase = keeping;
        return;
      case keeping:
        if (commands(sofar.serial).size() < commandsAtChange + 12) return;
        runScript(browser, "document.getElementById('keep').click();");
        waitFor(browser, "return document.getElementById('controller-result').textContent !== '';", 5000);
        keptShown = runScript(browser, "return document.getElementById('controller-result').textContent;");
        phase = done;
        ::kill(control.pid, SIGTERM);
        return;
      case done:
        return;
    }
  };
  std::vector<std::string> args = {"--serve", "0", "--settings-file", kept, "--camera", clip};
  args.insert(args.end(), targetWindow.begin(), targetWindow.end());
  const RunResult run = runHuepilot(args, options);
  ASSERT_EQ(problem, "");
  ASSERT_EQ(phase, done) << "phase " << phase << ", " << overlays.size() << " pictures, " << run.err;
  EXPECT_EQ(run.status, 128 + SIGTERM);
  EXPECT_EQ(keptShown, "kept huepilot 50 70 255 255 150 255 in " + kept + " for the next start");

  // Steering toward the target up to the change, stops from then on.
  const std::vector<std::string> sent = commands(run.serial);
  std::size_t firstStop = 0;
  while (firstStop < sent.size() && sent[firstStop] != stopCommand) ++firstStop;
  EXPECT_GT(firstStop, 0u) << run.err;
  EXPECT_LE(firstStop, commandsAtChange + 1);
  EXPECT_GE(sent.size(), firstStop + 12);
  for (std::size_t i = firstStop; i < sent.size(); ++i) EXPECT_EQ(sent[i], stopCommand) << "command " << i;

  // The next start takes the kept window: its report, its start-up lines,
  // its commands (the twelve drawn frames, the first sizing the images).
  std::vector<ClipFrame> frames;
  for (int i = 0; i < 13; ++i) frames.push_back({{cv::Rect(20 + 15 * i, 60, 60, 60)}});
  TempDir shortDir;
  const std::string shortClip = writePngSequence(shortDir.path, frameSize, frames);
  args = {"--settings-file", kept, "--camera", shortClip};
  args.insert(args.end(), targetWindow.begin(), targetWindow.end());
  const RunResult restarted = runHuepilot(args, RunOptions{dir.path});
  EXPECT_EQ(restarted.status, 255);
  ASSERT_FALSE(restarted.err.empty());
  EXPECT_EQ(lines(restarted.err)[0], "huepilot: window from " + kept + ": 50 70 255 255 150 255");
  EXPECT_EQ(lines(restarted.out)[1], "sMin: 255, sMax: 255");
  EXPECT_EQ(commands(restarted.serial), std::vector<std::string>(2, stopCommand));
}

// With a geometry option the controller's panel shows the steered
// target's direction (and its range with --target-size); the square target
// of 60 pixels taken as 0.1 m across.
// The controller's rows as the page lays them out: each shown name's and
// value's left edge and top, and the name's right edge.
const char controllerRowsScript[] = R"(
  return [...document.querySelectorAll('#controller dt')].filter(dt => dt.offsetParent !== null).map(dt => {
    const name = dt.getBoundingClientRect(), value = dt.nextElementSibling.getBoundingClientRect();
    return {name: dt.textContent, nameLeft: name.left, nameRight: name.right, nameTop: name.top,
            valueLeft: value.left, valueTop: value.top};
  });
)";

TEST(LiveTuningPage, ShowsTheSteeredTargetsYawPitchAndRange) {
  TempDir dir;
  const std::string clip = longSequence(dir.path);
  ASSERT_FALSE(clip.empty());
  Browser browser;
  ASSERT_TRUE(startBrowser(browser)) << browser.problem;
  std::string shown, problem;
  json rows;
  bool finished = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  RunOptions options{dir.path};
  options.duringRun = [&](RunControl& control) {
    std::smatch match;
    if (finished) return;
    if (std::chrono::steady_clock::now() > deadline) {
      problem = "timed out";
    } else if (!std::regex_search(control.sofar->err, match,
                                  std::regex("huepilot: serving the tuning page at (\\S+)\n"))) {
      return;
    } else {
      navigate(browser, match[1]);
      if (waitFor(browser, "return !document.getElementById('target-geometry-row').hidden &&"
                           " /range/.test(document.getElementById('target-geometry').textContent);", 15000)) {
        shown = runScript(browser, "return document.getElementById('target-geometry').textContent;");
        rows = runScript(browser, controllerRowsScript);
      } else {
        problem = "no geometry shown: " + runScript(browser, "return document.body.innerText;").dump();
      }
    }
    finished = true;
    ::kill(control.pid, SIGTERM);
  };
  std::vector<std::string> args = {"--serve", "0", "--camera", clip, "--target-size", "0.1"};
  args.insert(args.end(), targetWindow.begin(), targetWindow.end());
  const RunResult run = runHuepilot(args, options);
  ASSERT_EQ(problem, "") << run.err;
  // The targets lie up and left of the centre: yaw negative, pitch positive.
  EXPECT_TRUE(std::regex_match(shown, std::regex("yaw -[0-9.]+°, pitch [0-9.]+°, range [0-9.]+ m"))) << shown;
  // The steered target's row lines up with the controller's other rows:
  // every name in the first column, its value beside it on its line.
  ASSERT_TRUE(rows.is_array() && rows.size() >= 5) << rows.dump();
  for (const json& row : rows) {
    EXPECT_EQ(row["nameLeft"], rows[0]["nameLeft"]) << row.dump();
    EXPECT_EQ(row["valueLeft"], rows[0]["valueLeft"]) << row.dump();
    EXPECT_GT(row["valueLeft"].get<double>(), row["nameRight"].get<double>()) << row.dump();
    EXPECT_EQ(row["valueTop"], row["nameTop"]) << row.dump();
  }
}

}  // namespace

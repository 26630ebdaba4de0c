// The live page with several colour signatures, in a real headless
// Chromium while huepilot drives: the list of signatures with their
// swatches, a drag over a second colour that makes signature 2 find it, the
// targets drawn in their signature's colour on the overlay (decoded here),
// a slider of signature 2 that makes it find nothing again, the exposure
// button's request answered by a source that cannot take it, and a drag in
// subtract mode that takes the green target out of signature 1.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <regex>
#include <sstream>
#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "support/file_contents.h"
#include "support/test_app_support.h"
#include "support/two_colour_still.h"
#include "support/webdriver.h"

using nlohmann::json;

namespace {

const cv::Size frameSize = stillSize;
// Signature 1 (the positional window) keeps the clip's green target;
// signature 2 starts at hues 100-110, short of the blue target's 120.

std::vector<json> blobLines(const std::string& path) {
  std::vector<json> parsed;
  std::istringstream in(readFile(path));
  for (std::string line; std::getline(in, line);) parsed.push_back(json::parse(line));
  return parsed;
}

int signatureTargets(const json& line, int signature) {
  int count = 0;
  for (const json& target : line["targets"]) count += target["sig"] == signature && target["lost"] == 0;
  return count;
}

// A pointer action at frame pixel (x, y) of the overlay, shown at its own size.
json pointerAt(Browser& browser, int x, int y, int duration = 0) {
  const json box = runScript(browser, "const r = document.getElementById('overlay').getBoundingClientRect();"
                                      " return [r.left, r.top];");
  return {{"type", "pointerMove"}, {"origin", "viewport"},
          {"x", static_cast<int>(std::ceil(box[0].get<double>() + x))},
          {"y", static_cast<int>(std::ceil(box[1].get<double>() + y))}, {"duration", duration}};
}

void drag(Browser& browser, const cv::Rect& over) {
  const json steps = {pointerAt(browser, over.x, over.y), {{"type", "pointerDown"}, {"button", 0}},
                      pointerAt(browser, over.x + over.width / 2, over.y + over.height / 2, 50),
                      pointerAt(browser, over.x + over.width - 1, over.y + over.height - 1, 50),
                      {{"type", "pointerUp"}, {"button", 0}}};
  webDriver(browser, "POST", "/actions",
            {{"actions", {{{"type", "pointer"}, {"id", "mouse"}, {"parameters", {{"pointerType", "mouse"}}},
                           {"actions", steps}}}}});
}

TEST(LiveSignaturesPage, TunesSignatureTwoByDragAndSliderDrawsTheTargetsAndAsksTheCamera) {
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  // One drawn frame and 9998 hard links to it: huepilot drives it for as
  // long as the page needs.
  const std::string clip = stillSequence(dir.path, twoColourFrame(), 9999);
  ASSERT_FALSE(clip.empty());
  const std::string blobsOut = dir.file("blobs.jsonl");
  Browser browser;
  ASSERT_TRUE(startBrowser(browser)) << browser.problem;

  enum Phase { waitingForAddress, waitingForSecondColour, checkingOverlay, waitingForSlider, asking, subtracting, done };
  Phase phase = waitingForAddress;
  std::string problem, swatch, cameraAnswer, note, bootOptions;
  std::size_t linesBeforeDrag = 0, linesAtSlider = 0, linesAtSubtract = 0, linesBeforeSubtract = 0, linesAtSliderSeen = 0;
  int greenMarks = 0, blueMarks = 0;
  int port = 0;
  std::string token;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
  RunOptions options{dir.path};
  options.duringRun = [&](RunControl& control) {
    const RunResult& sofar = *control.sofar;
    const auto stop = [&](const std::string& why) {
      problem = why;
      phase = done;
      ::kill(control.pid, SIGTERM);
    };
    if (phase != done && std::chrono::steady_clock::now() > deadline) {
      return stop("timed out in phase " + std::to_string(phase));
    }
    std::smatch match;
    switch (phase) {
      case waitingForAddress: {
        static const std::regex address("huepilot: serving the tuning page at (http://127\\.0\\.0\\.1:([0-9]+)/\\?token=(\\w+))\n");
        if (!std::regex_search(sofar.err, match, address)) return;
        port = std::stoi(match[2]);
        token = match[3];
        navigate(browser, match[1]);
        if (!waitFor(browser, "return document.querySelectorAll('#signature-list li').length === 2 &&"
                              " document.getElementById('overlay').naturalWidth === 640 &&"
                              " Number(document.getElementById('command-line').dataset.frame) > 0 &&"
                              " document.getElementById('swatch-1').style.background !== '';", 8000)) {
          return stop("no list of signatures: " + runScript(browser, "return document.body.innerText;").dump());
        }
        swatch = runScript(browser, "return document.getElementById('swatch-1').style.background;");
        if (!blobLines(blobsOut).empty() && signatureTargets(blobLines(blobsOut).back(), 1) != 1) {
          return stop("signature 1 does not find the green target");
        }
        const std::vector<json> before = blobLines(blobsOut);
        for (const json& line : before) {
          if (signatureTargets(line, 2) != 0) return stop("signature 2 found something before the drag");
        }
        linesBeforeDrag = before.size();
        runScript(browser, "document.getElementById('signature-2').click();");
        drag(browser, cv::Rect(blueTarget.x + 10, blueTarget.y + 10, 40, 40));
        phase = waitingForSecondColour;
        return;
      }
      case waitingForSecondColour: {
        note = runScript(browser, "return document.getElementById('signature-result').textContent;").dump();
        const std::vector<json> now = blobLines(blobsOut);
        if (now.empty() || signatureTargets(now.back(), 2) != 1) return;
        phase = checkingOverlay;
        return;
      }
      case checkingOverlay: {
        httplib::Client client("127.0.0.1", port);
        auto answer = client.Get("/frame.jpg?token=" + token);
        if (!answer || answer->status != 200) return;
        const cv::Mat overlay = cv::imdecode(std::vector<uchar>(answer->body.begin(), answer->body.end()),
                                             cv::IMREAD_COLOR);
        if (overlay.size() != frameSize) return stop("the overlay does not decode at the frame's size");
        greenMarks = markRows(overlay, greenTarget, 1);
        blueMarks = markRows(overlay, blueTarget, 0);
        if (blueMarks < 30) return;  // a picture from before the drag
        // The sliders now show signature 2's window: its sMin to 255.
        linesAtSlider = blobLines(blobsOut).size();
        runScript(browser, "const r = document.getElementById('sMin-range'); r.value = 255;"
                           " r.dispatchEvent(new Event('input'));");
        phase = waitingForSlider;
        return;
      }
      case waitingForSlider:
        if (!std::regex_search(sofar.err, std::regex("huepilot: window changed: signature 2: \\d+ \\d+ 255 255 "))) return;
        // The lines from here on are of frames after the change, but for
        // one the writer may still be on.
        if (linesAtSliderSeen == 0) linesAtSliderSeen = blobLines(blobsOut).size();
        if (blobLines(blobsOut).size() < linesAtSliderSeen + 8) return;
        runScript(browser, "document.getElementById('fix-exposure').click();");
        phase = asking;
        return;
      case asking:
        cameraAnswer = runScript(browser, "return document.getElementById('camera-control-result').textContent;");
        if (cameraAnswer.find("not supported") == std::string::npos) return;
        // Signature 1 chosen, a drag in subtract mode over its green target.
        runScript(browser, "document.getElementById('signature-1').click();"
                           " document.getElementById('drag-subtract').click();");
        linesBeforeSubtract = blobLines(blobsOut).size();
        drag(browser, cv::Rect(greenTarget.x + 10, greenTarget.y + 10, 40, 40));
        phase = subtracting;
        return;
      case subtracting:
        note = runScript(browser, "return document.getElementById('signature-result').textContent;").dump();
        if (!std::regex_search(sofar.err, std::regex("huepilot: window changed: \\d"))) return;
        if (linesAtSubtract == 0) linesAtSubtract = blobLines(blobsOut).size();
        if (blobLines(blobsOut).size() < linesAtSubtract + 10) return;
        bootOptions = runScript(browser, "return document.getElementById('boot-options').value;");
        phase = done;
        ::kill(control.pid, SIGTERM);
        return;
      case done:
        return;
    }
  };
  std::vector<std::string> args = {"--serve", "0", "--blobs-out", blobsOut, "--signature", "100,110,150,255,150,255",
                                   "--camera", clip};
  args.insert(args.end(), greenWindow.begin(), greenWindow.end());
  const RunResult run = runHuepilot(args, options);
  ASSERT_EQ(problem, "") << run.err;
  ASSERT_EQ(phase, done) << "phase " << phase << ": " << note << "\n" << run.err;
  EXPECT_EQ(run.status, 128 + SIGTERM);
  // Signature 1's swatch: hue 60, saturation and value 177, the middle of
  // its window: B = R = 177 * (1 - 177/255).
  EXPECT_EQ(swatch, "rgb(54, 177, 54)");
  EXPECT_GE(greenMarks, 30);
  EXPECT_GE(blueMarks, 30);
  // The boot settings' options carry signature 2 as its slider left it.
  EXPECT_TRUE(std::regex_match(bootOptions, std::regex("--signature 100,\\d+,255,255,\\d+,255"))) << bootOptions;
  EXPECT_EQ(cameraAnswer, "camera control auto_exposure=1: not supported by the source");
  EXPECT_NE(run.err.find("huepilot: camera control auto_exposure=1: not supported by the source\n"), std::string::npos);

  // Signature 2 finds the blue target once the drag added its colours, at
  // its centre, and nothing once its sMin is 255.
  const std::vector<json> all = blobLines(blobsOut);
  ASSERT_GE(all.size(), linesAtSubtract + 10);
  std::size_t firstFound = linesBeforeDrag;
  while (firstFound < all.size() && signatureTargets(all[firstFound], 2) == 0) ++firstFound;
  ASSERT_LT(firstFound, linesAtSlider);
  for (const json& target : all[firstFound]["targets"]) {
    if (target["sig"] != 2) continue;
    EXPECT_NEAR(target["x"].get<double>(), blueTarget.x + (blueTarget.width - 1) / 2.0, 1.0);
    EXPECT_NEAR(target["y"].get<double>(), blueTarget.y + (blueTarget.height - 1) / 2.0, 1.0);
  }
  // Signature 2 found nothing once its sMin was 255, signature 1 nothing
  // once the drag took the green target's colours out of its window.
  ASSERT_GE(linesBeforeSubtract, linesAtSliderSeen + 8);
  for (std::size_t i = linesBeforeSubtract - 5; i < linesBeforeSubtract; ++i) {
    EXPECT_EQ(signatureTargets(all[i], 2), 0) << "line " << i;
    EXPECT_EQ(signatureTargets(all[i], 1), 1) << "line " << i;
  }
  for (std::size_t i = all.size() - 5; i < all.size(); ++i) {
    EXPECT_EQ(signatureTargets(all[i], 1), 0) << "line " << i;
    EXPECT_EQ(all[i]["command"], "D,0,0") << "line " << i;
  }
}

}  // namespace

// The tuning page's layout in a real headless Chromium, at a laptop's sizes
// and a phone's, while huepilot drives a GStreamer camera with two colour
// signatures: the camera picture, the mask and the chosen signature's
// sliders in view at once without scrolling, the header on one line with
// the long pipeline whole in its title, choosing a signature leaving the
// picture where it was, and no sideways scroll on a phone. The page's
// "Command line" and "Started with", parsed as huepilot parses them, give
// the windows the page shows.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/huepilot/options.h"
#include "support/program_arguments.h"
#include "support/test_app_support.h"
#include "support/webdriver.h"

using nlohmann::json;

namespace {

// A camera as a board's user writes one: long, as GStreamer pipelines are.
const char cameraPipeline[] =
    "videotestsrc is-live=true pattern=ball ! video/x-raw,width=640,height=480,framerate=15/1 ! queue "
    "max-size-buffers=2 leaky=downstream ! videoconvert ! video/x-raw,format=BGR ! appsink sync=false";
const std::vector<std::string> ballWindow = {"0", "180", "0", "40", "200", "255", "0"};
const char secondSignature[] = "100,130,140,255,136,255";

struct Viewport {
  int width, height;
  bool phone;
};

void setViewport(Browser& browser, const Viewport& size) {
  webDriver(browser, "POST", "/goog/cdp/execute",
            {{"cmd", "Emulation.setDeviceMetricsOverride"},
             {"params", {{"width", size.width}, {"height", size.height}, {"deviceScaleFactor", 1},
                         {"mobile", size.phone}}}});
}

// Every box the checks measure, and what scrolls.
const char measureScript[] = R"(
  const box = (element) => { const r = element.getBoundingClientRect();
    return {left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height}; };
  const byId = (id) => box(document.getElementById(id));
  const source = document.getElementById('source');
  return {overlay: byId('overlay'), mask: byId('mask'), firstSlider: byId('hMin-range'),
          lastSlider: byId('vMax-range'), header: box(document.querySelector('header')),
          title: box(document.querySelector('h1')), sourceText: source.textContent, sourceTitle: source.title,
          sourceCut: source.scrollWidth > source.clientWidth, width: innerWidth, height: innerHeight,
          pageWidth: document.documentElement.scrollWidth, pageHeight: document.documentElement.scrollHeight,
          scrollY: scrollY};
)";

// The words of an element's text that the layout breaks over lines.
const char brokenWordsScript[] = R"(
  const broken = (id) => {
    const text = document.getElementById(id).firstChild, words = [];
    for (const match of text.textContent.matchAll(/\S+/g)) {
      const range = document.createRange();
      range.setStart(text, match.index);
      range.setEnd(text, match.index + match[0].length);
      const lines = new Set([...range.getClientRects()].map(r => Math.round(r.top)));
      if (lines.size > 1) words.push(match[0]);
    }
    return words;
  };
  return broken)";

bool inView(const json& box, const json& page) {
  return box["width"] > 0 && box["height"] > 0 && box["left"] >= 0 && box["top"] >= 0 &&
         box["right"] <= page["width"] && box["bottom"] <= page["height"];
}

// The header holds one line: no taller than its title's line and padding.
void expectOneLineHeader(const json& page) {
  EXPECT_LE(page["header"]["height"].get<double>(), page["title"]["height"].get<double>() + 20) << page.dump();
  EXPECT_NE(page["sourceTitle"].get<std::string>().find(cameraPipeline), std::string::npos) << page.dump();
  EXPECT_EQ(page["sourceTitle"], page["sourceText"]);
}

void checkLaptop(Browser& browser, const Viewport& size) {
  SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
  setViewport(browser, size);
  ASSERT_TRUE(waitFor(browser, "return innerWidth === " + std::to_string(size.width) + ";", 5000));
  const json page = runScript(browser, measureScript);
  for (const char* part : {"overlay", "mask", "firstSlider", "lastSlider"}) {
    EXPECT_TRUE(inView(page[part], page)) << part << ": " << page.dump();
  }
  // In view without scrolling: the page does not scroll at all.
  EXPECT_LE(page["pageHeight"], page["height"]) << page.dump();
  EXPECT_LE(page["pageWidth"], page["width"]) << page.dump();
  // The pictures scale to the space, never beyond the frame's size.
  EXPECT_LE(page["overlay"]["width"].get<double>(), 640);
  EXPECT_GE(page["overlay"]["width"].get<double>(), 400) << page.dump();
  EXPECT_NEAR(page["overlay"]["width"].get<double>(), page["mask"]["width"].get<double>(), 1);
  expectOneLineHeader(page);
}

void checkPhone(Browser& browser) {
  SCOPED_TRACE("390x844");
  setViewport(browser, {390, 844, true});
  ASSERT_TRUE(waitFor(browser, "return innerWidth === 390;", 5000));
  const json page = runScript(browser, measureScript);
  EXPECT_LE(page["pageWidth"], 390) << page.dump();
  EXPECT_LE(page["overlay"]["right"].get<double>(), 390);
  EXPECT_LE(page["lastSlider"]["right"].get<double>(), 390);
  EXPECT_TRUE(page["sourceCut"]) << "the pipeline does not fit on a phone's line, so it is cut: " << page.dump();
  expectOneLineHeader(page);
  // The command lines read as they are typed: no word broken over two lines.
  for (const char* id : {"command-line", "start-window"}) {
    EXPECT_EQ(runScript(browser, std::string(brokenWordsScript) + "('" + id + "');"), json::array()) << id;
  }
}

// A click as the user makes it, through the WebDriver element click.
void click(Browser& browser, const std::string& selector) {
  webDriver(browser, "POST", "/element/" + elementId(findElement(browser, selector)) + "/click");
}

// Choosing signature 2 at 1280x800 leaves the picture where it was, and its
// sliders show its window.
void chooseSecondSignature(Browser& browser, std::string& problem) {
  setViewport(browser, {1280, 800, false});
  const json before = runScript(browser, measureScript);
  click(browser, "#signature-2");
  if (!waitFor(browser, "return document.getElementById('hMin-range').value === '100' &&"
                        " document.getElementById('mask').src.includes('signature=2');", 5000)) {
    problem = "signature 2's window is not on the sliders";
    return;
  }
  const json after = runScript(browser, measureScript);
  EXPECT_EQ(after["overlay"], before["overlay"]);
  EXPECT_EQ(after["scrollY"], 0);
  EXPECT_TRUE(inView(after["firstSlider"], after)) << after.dump();
}

// A command line as huepilot parses it: false with the problem.
bool parse(const std::string& text, CommandLine& line, std::string& problem) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.push_back(word);
  if (words.empty() || words[0] != "huepilot") {
    problem = "not a huepilot command";
    return false;
  }
  ProgramArguments arguments("huepilot", std::vector<std::string>(words.begin() + 1, words.end()));
  return parseCommandLine(arguments.argc(), arguments.argv(), line, problem) == parseRun;
}

TEST(PageLayout, PicturesAndSlidersInViewOnALaptopAndNoSidewaysScrollOnAPhone) {
  if (!pipelineOpens(cameraPipeline)) GTEST_SKIP() << "no videotestsrc here";
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  Browser browser;
  ASSERT_TRUE(startBrowser(browser)) << browser.problem;
  std::string problem, commandLine, startLine, shownWindows;
  bool done = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  RunOptions options{dir.path};
  options.duringRun = [&](RunControl& control) {
    if (done) return;
    const auto finish = [&](const std::string& why) {
      problem = why;
      done = true;
      ::kill(control.pid, SIGTERM);
    };
    if (std::chrono::steady_clock::now() > deadline) return finish("timed out");
    std::smatch match;
    if (!std::regex_search(control.sofar->err, match, std::regex("serving the tuning page at (\\S+)\n"))) return;
    navigate(browser, match[1]);
    if (!waitFor(browser, "return document.querySelectorAll('#signature-list li').length === 2 &&"
                          " document.getElementById('overlay').naturalWidth === 640 &&"
                          " document.getElementById('start-window').textContent !== '';", 15000)) {
      return finish("the page did not load: " + runScript(browser, "return document.body.innerText;").dump());
    }
    checkLaptop(browser, {1280, 800, false});
    checkLaptop(browser, {1280, 900, false});
    checkLaptop(browser, {1920, 1080, false});
    checkPhone(browser);
    chooseSecondSignature(browser, problem);
    // A slider of signature 2 moved: the command line follows it.
    runScript(browser, "const r = document.getElementById('sMin-range'); r.value = 150;"
                       " r.dispatchEvent(new Event('input'));");
    if (!waitFor(browser, "return document.getElementById('command-line').textContent.includes('100,130,150,');",
                 5000)) {
      return finish("the command line does not follow signature 2's slider");
    }
    commandLine = runScript(browser, "return document.getElementById('command-line').textContent;");
    startLine = runScript(browser, "return document.getElementById('start-window').textContent;");
    shownWindows = runScript(browser, "return [1, 2].map(k => document.getElementById("
                                      "'signature-window-' + k).textContent).join(' / ');");
    finish(problem);
  };
  std::vector<std::string> args = {"--serve", "0", "--min-area", "20", "--signature", secondSignature,
                                   "--camera", cameraPipeline};
  args.insert(args.end(), ballWindow.begin(), ballWindow.end());
  const RunResult run = runHuepilot(args, options);
  ASSERT_EQ(problem, "") << run.err;
  EXPECT_EQ(run.status, 128 + SIGTERM) << run.err;

  // The page's lines give huepilot the windows the page shows.
  CommandLine current, started;
  std::string parseProblem;
  ASSERT_TRUE(parse(commandLine, current, parseProblem)) << commandLine << ": " << parseProblem;
  ASSERT_EQ(current.targets.signatures.size(), 1u) << commandLine;
  EXPECT_EQ(colourWindowNumbers(current.tracking.window) + " / " +
                colourWindowNumbers(current.targets.signatures[0]),
            shownWindows);
  EXPECT_EQ(shownWindows, "0 180 0 40 200 255 / 100 130 150 255 136 255");
  ASSERT_TRUE(parse(startLine, started, parseProblem)) << startLine << ": " << parseProblem;
  ASSERT_EQ(started.targets.signatures.size(), 1u) << startLine;
  EXPECT_EQ(colourWindowWithCommas(started.targets.signatures[0]), secondSignature);
  EXPECT_EQ(colourWindowNumbers(started.tracking.window), "0 180 0 40 200 255");
  EXPECT_EQ(started.tracking.minArea, 20u);
}

}  // namespace

// The tuning page in a real headless Chromium: loading with and without the
// token, the live pictures, the sliders, the pixel click, the rectangle drag,
// the command against huepilot's own, and the boot settings download.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "support/served_still_picture.h"
#include "support/systemd_unit.h"
#include "support/test_app_support.h"
#include "tuning/core/tuning.h"
#include "support/webdriver.h"

using nlohmann::json;

namespace {

// Runs the tuning page in a browser against a running server and checks what a user would see. The
// fixture draws a still picture and starts the browser; a test then calls serve() to start the
// server on a picture or clip, and openPage() after it, since the page's address comes from the
// server. From there the tests act through WebDriver and read the page back by script. The page
// changes in its own time, so many checks poll until the expected state arrives or a timeout
// passes.
std::string text(const char* id) {
  return std::string("return document.getElementById('") + id + "').textContent;";
}

// GoogleTest builds a new fixture for each test, so no window, region or download carries over
// from one to the next. If an ASSERT in SetUp fails, the test body is not run.
class TuningPage : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path.empty());
    still = dir.file("still.png");
    stillFrame = drawFrame(frameSize, ClipFrame{{stillTarget}});
    cv::imwrite(still, stillFrame);
    ASSERT_TRUE(startBrowser(browser)) << browser.problem;
  }

  void serve(const std::vector<std::string>& source) {
    // The window goes after the source, so every test here starts from the same bounds: hue 50 to
    // 70, saturation and value 150 to 255.
    std::vector<std::string> args = source;
    args.insert(args.end(), targetWindow.begin(), targetWindow.end());
    ASSERT_TRUE(startTuningServer(args, page)) << page.err;
  }

  // Opens the page and waits for its pictures and first answers.
  void openPage() {
    navigate(browser, page.url);
    // An image's naturalWidth is 0 until its size is known, so 640 means that a picture has really
    // arrived. It also means that whatever is served here must be 640 pixels wide.
    ASSERT_TRUE(waitFor(browser,
                        "return document.getElementById('drive').textContent !== '' &&"
                        " document.getElementById('overlay').naturalWidth === 640 &&"
                        " document.getElementById('mask').naturalWidth === 640;",
                        15000))
        << runScript(browser, "return document.body.innerHTML;").dump();
  }

  json picture(const char* id) { return runScript(browser, pictureScript, {id}); }

  std::string shown(const char* id) { return runScript(browser, text(id)).get<std::string>(); }

  // Waits until the element's text is expected; the text it last had.
  std::string waitForText(const char* id, const std::string& expected, int timeoutMs = 10000) {
    // Turns the reading script into a comparison by cutting its final semicolon and adding the
    // expected text as a quoted literal, for example: return
    // document.getElementById('drive').textContent === "D,0,0"; The outcome of the wait is not
    // used, because the text returned lets the caller's EXPECT_EQ show what was there instead.
    waitFor(browser, text(id).substr(0, text(id).size() - 1) + " === " + json(expected).dump() + ";", timeoutMs);
    return shown(id);
  }

  ColourWindow sliders() {
    // The ids are in the order of the window's members, which the braces below rely on. The wrap
    // setting is not among them; the test that needs it reads the checkbox.
    const json v = runScript(browser,
                             "return ['hMin','hMax','sMin','sMax','vMin','vMax'].map("
                             "n => Number(document.getElementById(n + '-range').value));");
    return {v[0], v[1], v[2], v[3], v[4], v[5]};
  }

  // A pointer action at frame pixel (x, y) of the overlay, which is shown
  // at its own size. WebDriver takes whole viewport pixels and the picture
  // may start at a fraction of one: the next whole pixel lies in (x, y).
  json pointerAt(int x, int y, int duration = 0) {
    const json box = runScript(browser, "const r = document.getElementById('overlay').getBoundingClientRect();"
                                        " return [r.left, r.top];");
    // With the picture's left edge at 8.5, frame pixel 150 covers 158.5 to 159.5. Rounding up
    // gives 159, inside it; cutting off the fraction would give 158, which belongs to pixel 149.
    return {{"type", "pointerMove"},
            {"origin", "viewport"},
            {"x", static_cast<int>(std::ceil(box[0].get<double>() + x))},
            {"y", static_cast<int>(std::ceil(box[1].get<double>() + y))},
            {"duration", duration}};
  }

  void pointer(const json& steps) {
    webDriver(browser, "POST", "/actions",
              {{"actions",
                {{{"type", "pointer"}, {"id", "mouse"}, {"parameters", {{"pointerType", "mouse"}}}, {"actions", steps}}}}});
  }

  void expectOverlayAtItsOwnSize() {
    // pointerAt() adds frame pixels to the picture's position without scaling, which is right only
    // while the picture is shown 640 wide. The tests that use it check this first.
    EXPECT_EQ(runScript(browser, "return document.getElementById('overlay').getBoundingClientRect().width;"), 640);
  }

  // Members are destroyed in reverse order: the browser first, then the page's server object, then
  // the directory that holds the served files. Keep the directory at the top.
  TempDir dir;
  std::string still;
  cv::Mat stillFrame;
  ServedPage page;
  Browser browser;
};

TEST_F(TuningPage, LoadsWithTheTokenAndIsRefusedWithout) {
  serve({still});
  openPage();
  EXPECT_EQ(runScript(browser, "return document.title;"), "huepilot tuning");
  EXPECT_EQ(waitForText("command-line", targetCommandLine), targetCommandLine);
  // No token, a wrong one of the right length, and the right one less its first character.
  for (const std::string& url : {page.base + "/", page.base + "/?token=" + std::string(32, '0'),
                                 page.base + "/?token=" + page.token.substr(1)}) {
    SCOPED_TRACE(url);
    navigate(browser, url);
    // The browser shows its own page for the bare refusal.
    EXPECT_NE(runScript(browser, "return document.title;"), "huepilot tuning");
    EXPECT_EQ(runScript(browser, "return document.getElementById('overlay');"), nullptr);
    EXPECT_NE(runScript(browser, "return document.body.innerText;").get<std::string>().find("HTTP ERROR 403"),
              std::string::npos);
  }
}

TEST_F(TuningPage, TheStreamShowsPicturesThatChangeOverTheFramesOfAMovingClip) {
  std::vector<ClipFrame> frames;
  // The 60 pixel square starts at column 100 and moves 20 to the right each time, ending at 320,
  // so no two frames are alike and it stays inside the picture.
  for (int i = 0; i < 12; ++i) frames.push_back({{cv::Rect(100 + 20 * i, 200, 60, 60)}});
  serve({"--camera", writePngSequence(dir.path, frameSize, frames)});
  openPage();
  std::set<std::uint32_t> overlays, masks;
  // Takes up to 20 samples, 150 ms apart, and stops early once both sets hold four different
  // hashes. A repeated picture adds nothing to a set, so sampling the same frame twice does no
  // harm.
  for (int i = 0; i < 20 && (overlays.size() < 4 || masks.size() < 4); ++i) {
    const json overlay = picture("overlay");
    const json mask = picture("mask");
    ASSERT_TRUE(overlay.is_object() && mask.is_object());
    EXPECT_EQ(overlay["width"], 640);
    EXPECT_EQ(overlay["height"], 480);
    overlays.insert(overlay["hash"].get<std::uint32_t>());
    masks.insert(mask["hash"].get<std::uint32_t>());
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  EXPECT_GE(overlays.size(), 4u);
  EXPECT_GE(masks.size(), 4u);
  // The rate is measured over a second or more.
  EXPECT_TRUE(waitFor(browser, "return Number(document.getElementById('fps').textContent) > 5;", 5000))
      << shown("fps");
}

TEST_F(TuningPage, MovingASliderChangesTheMask) {
  serve({still});
  openPage();
  // The target, 61x61, a little widened by the smoothing.
  EXPECT_GT(picture("mask")["bright"].get<int>(), 55 * 55);
  const std::string slider = elementId(findElement(browser, "#sMin-range"));
  ASSERT_FALSE(slider.empty());
  // The click gives the slider the keyboard focus. It may also move it, which doesn't matter, as
  // the key that follows goes to the end of the range.
  webDriver(browser, "POST", "/element/" + slider + "/click");
  // End moves the slider to 255, above the target's saturation of 204.
  webDriver(browser, "POST", "/element/" + slider + "/value", {{"text", "\xee\x80\x90"}});
  EXPECT_TRUE(waitFor(browser, "return document.getElementById('sMin-number').value === '255';", 5000));
  EXPECT_EQ(waitForText("command-line", "huepilot 50 70 255 255 150 255 0"), "huepilot 50 70 255 255 150 255 0");
  // pictureScript takes the element id as its argument, so it is wrapped in a function here and
  // called with 'mask'. The new mask takes a moment to arrive, hence the wait.
  EXPECT_TRUE(waitFor(browser, std::string("return (function(){") + pictureScript + "})('mask').bright === 0;", 10000))
      << picture("mask").dump();
  EXPECT_EQ(waitForText("blob-count", "0"), "0");
  EXPECT_EQ(waitForText("drive", "D,0,0"), "D,0,0");

  // The number fields set their sliders, within the bounds' range.
  for (const char* field : {"#sMin-number", "#hMax-number"}) {
    const std::string id = elementId(findElement(browser, field));
    // Without clearing, the typed digits would join those already there. The newline enters the
    // value; 300 is above the hue limit and must come out as 180.
    webDriver(browser, "POST", "/element/" + id + "/clear");
    webDriver(browser, "POST", "/element/" + id + "/value",
              {{"text", std::string(field) == "#sMin-number" ? "150\n" : "300\n"}});
  }
  EXPECT_EQ(waitForText("command-line", "huepilot 50 180 150 255 150 255 0"), "huepilot 50 180 150 255 150 255 0");
  EXPECT_EQ(runScript(browser, "return document.getElementById('hMax-range').value;"), "180");
  EXPECT_TRUE(waitFor(browser, std::string("return (function(){") + pictureScript + "})('mask').bright > 55 * 55;",
                      10000));
}

TEST_F(TuningPage, TheSlidersFollowAWindowSetByAnotherViewer) {
  serve({still});
  openPage();
  httplib::Client other("127.0.0.1", page.port);
  // This request goes straight to the server with the page's token, so the browser can learn of
  // the new window only from the server.
  auto set = other.Post("/window?token=" + page.token + "&hMin=10&hMax=20&sMin=30&sMax=40&vMin=50&vMax=60", "",
                        "text/plain");
  ASSERT_TRUE(set);
  ASSERT_EQ(set->status, 200);
  EXPECT_TRUE(waitFor(browser, "return document.getElementById('vMax-number').value === '60';", 10000));
  const ColourWindow w = sliders();
  EXPECT_EQ(std::vector<unsigned>({w.hMin, w.hMax, w.sMin, w.sMax, w.vMin, w.vMax}),
            std::vector<unsigned>({10, 20, 30, 40, 50, 60}));
  EXPECT_EQ(waitForText("command-line", "huepilot 10 20 30 40 50 60 0"), "huepilot 10 20 30 40 50 60 0");
}

TEST_F(TuningPage, ClickingThePictureShowsThatPixelsColour) {
  serve({still});
  openPage();
  expectOverlayAtItsOwnSize();
  // A press and a release at one point make a click. The expected numbers follow from B 40, G 200,
  // R 40: V is the largest, 200; S is (200 - 40) / 200 * 255 = 204; the hue is green's 120
  // degrees, which OpenCV stores halved as 60.
  pointer({pointerAt(150, 370), {{"type", "pointerDown"}, {"button", 0}}, {{"type", "pointerUp"}, {"button", 0}}});
  EXPECT_EQ(waitForText("pixel", "(150, 370): H 60, S 204, V 200 (B 40, G 200, R 40)"),
            "(150, 370): H 60, S 204, V 200 (B 40, G 200, R 40)");
  // A dark square of the checkerboard.
  pointer({pointerAt(4, 4), {{"type", "pointerDown"}, {"button", 0}}, {{"type", "pointerUp"}, {"button", 0}}});
  EXPECT_EQ(waitForText("pixel", "(4, 4): H 0, S 0, V 70 (B 70, G 70, R 70)"), "(4, 4): H 0, S 0, V 70 (B 70, G 70, R 70)");
}

TEST_F(TuningPage, DraggingARectangleSetsTheSlidersToTheSuggestion) {
  serve({still});
  openPage();
  expectOverlayAtItsOwnSize();
  pointer({pointerAt(140, 360), {{"type", "pointerDown"}, {"button", 0}}, pointerAt(160, 380, 100),
           pointerAt(179, 399, 100), {{"type", "pointerUp"}, {"button", 0}}});
  // Both ends of the drag count: columns 140 to 179 are 179 - 140 + 1 = 40 pixels, and so are rows
  // 360 to 399.
  const cv::Rect region(140, 360, 40, 40);
  EXPECT_TRUE(waitFor(browser, "return document.getElementById('suggestion').textContent.includes("
                               "'40×40 pixels at (140, 360)');",
                      5000))
      << shown("suggestion");

  // The page must set what the core function suggests for the same pixels. PNG keeps them exactly,
  // so the frame in memory can be used in place of the served file.
  const ColourWindow expected = suggestWindows(stillFrame, region).at(0);
  const ColourWindow w = sliders();
  EXPECT_EQ(std::vector<unsigned>({w.hMin, w.hMax, w.sMin, w.sMax, w.vMin, w.vMax}),
            std::vector<unsigned>({expected.hMin, expected.hMax, expected.sMin, expected.sMax, expected.vMin,
                                   expected.vMax}));
  // Whatever the margins, it holds the target's colour and not the grey.
  EXPECT_TRUE(w.hMin <= 60 && 60 <= w.hMax && w.sMin <= 204 && 204 <= w.sMax && w.vMin <= 200 && 200 <= w.vMax);
  // The checkerboard's grey has saturation 0, so a lower bound above 0 keeps it out whatever its
  // brightness.
  EXPECT_GT(w.sMin, 0u);
  const std::string line = huepilotCommandLine(expected);
  EXPECT_EQ(waitForText("command-line", line), line);
  EXPECT_EQ(waitForText("blob-count", "1"), "1");
}

// On a phone a finger drags the rectangle: the picture takes the drag
// instead of the page scrolling away under it.
TEST_F(TuningPage, AFingerDraggedOverThePictureOnAPhoneSetsTheSuggestion) {
  serve({still});
  // The screen size and touch support are set before the page loads, so that its layout and
  // scripts see a phone from the start.
  webDriver(browser, "POST", "/goog/cdp/execute",
            {{"cmd", "Emulation.setDeviceMetricsOverride"},
             {"params", {{"width", 390}, {"height", 844}, {"deviceScaleFactor", 1}, {"mobile", true}}}});
  webDriver(browser, "POST", "/goog/cdp/execute",
            {{"cmd", "Emulation.setTouchEmulationEnabled"}, {"params", {{"enabled", true}, {"maxTouchPoints", 1}}}});
  openPage();
  // The target's middle, in the picture as the phone shows it (scaled).
  const json box = runScript(browser, "const r = document.getElementById('overlay').getBoundingClientRect();"
                                      " return [r.left, r.top, r.width / 640];");
  const auto at = [&](int x, int y, int duration) {
    // Unlike pointerAt(), this scales frame pixels to the shown size: at 320 pixels wide the scale
    // would be 0.5 and column 140 would lie 70 from the left edge. Rounding can shift the
    // rectangle a little, so its exact size is not checked.
    const double scale = box[2].get<double>();
    return json{{"type", "pointerMove"}, {"origin", "viewport"},
                {"x", static_cast<int>(box[0].get<double>() + x * scale)},
                {"y", static_cast<int>(box[1].get<double>() + y * scale)}, {"duration", duration}};
  };
  webDriver(browser, "POST", "/actions",
            {{"actions",
              {{{"type", "pointer"}, {"id", "finger"}, {"parameters", {{"pointerType", "touch"}}},
                {"actions", {at(140, 360, 0), {{"type", "pointerDown"}, {"button", 0}}, at(160, 380, 100),
                             at(180, 400, 100), {{"type", "pointerUp"}, {"button", 0}}}}}}}});
  EXPECT_TRUE(waitFor(browser, "return document.getElementById('suggestion').textContent.includes('pixels at');",
                      5000))
      << shown("suggestion");
  EXPECT_EQ(runScript(browser, "return scrollY;"), 0);
}

TEST_F(TuningPage, ARedTargetAcrossZeroOffersTheWrappedWindow) {
  // A red target in stripes of hue 176 to 179 (13 pixels wide each) and,
  // on its right, 0 to 3 (10 pixels each).
  const auto bgr = [](int h, int s, int v) {
    cv::Mat pixel(1, 1, CV_8UC3, cv::Scalar(h, s, v));
    cv::cvtColor(pixel, pixel, cv::COLOR_HSV2BGR);
    const cv::Vec3b c = pixel.at<cv::Vec3b>(0, 0);
    return cv::Scalar(c[0], c[1], c[2]);
  };
  std::vector<ColourPatch> stripes;
  // The left stripes cover 4 * 13 = 52 columns, 200 to 251, and the right ones 4 * 10 = 40, 252 to
  // 291. The left part has to be the larger, because the plain window is expected to keep it.
  for (int i = 0; i < 4; ++i) stripes.push_back({cv::Rect(200 + 13 * i, 200, 13, 80), bgr(176 + i, 220, 200)});
  for (int i = 0; i < 4; ++i) stripes.push_back({cv::Rect(252 + 10 * i, 200, 10, 80), bgr(i, 220, 200)});
  const cv::Mat red = drawFrame(frameSize, stripes);
  const std::string path = dir.file("red.png");
  cv::imwrite(path, red);
  serve({path});
  openPage();
  expectOverlayAtItsOwnSize();
  pointer({pointerAt(205, 210), {{"type", "pointerDown"}, {"button", 0}}, pointerAt(286, 269, 200),
           {{"type", "pointerUp"}, {"button", 0}}});
  ASSERT_TRUE(waitFor(browser, "return document.getElementById('use-wrapped') !== null;", 5000)) << shown("suggestion");
  // The drag from (205, 210) to (286, 269) counts both ends, hence 82 by 60. It takes in 47
  // columns of the left stripes and 35 of the right ones, so both sides of hue 0 are sampled.
  const std::vector<ColourWindow> suggested = suggestWindows(red, cv::Rect(205, 210, 82, 60));
  ASSERT_EQ(suggested.size(), 2u);
  // The plain window keeps the larger, left part only.
  const std::string plainLine = huepilotCommandLine(suggested[0]);
  EXPECT_EQ(waitForText("command-line", plainLine), plainLine);
  EXPECT_FALSE(runScript(browser, "return document.getElementById('hueWrap').checked;").get<bool>());
  const auto maskArea = [&] { return picture("mask")["bright"].get<int>(); };
  // The left part alone is 52 * 80 = 4160 pixels and the whole target 92 * 80 = 7360. This limit,
  // 4988, lies between them, as does the 6688 used once the wrapped window is chosen.
  EXPECT_LT(maskArea(), 58 * 86);

  webDriver(browser, "POST", "/element/" + elementId(findElement(browser, "#use-wrapped")) + "/click");
  const std::string wrappedLine = huepilotCommandLine(suggested[1]);
  EXPECT_EQ(wrappedLine.rfind("huepilot --hue-wrap ", 0), 0u);
  EXPECT_EQ(waitForText("command-line", wrappedLine), wrappedLine);
  EXPECT_TRUE(runScript(browser, "return document.getElementById('hueWrap').checked;").get<bool>());
  const ColourWindow w = sliders();
  EXPECT_GT(w.hMin, w.hMax);
  // Both parts, one 92x80 target.
  EXPECT_TRUE(waitFor(browser, std::string("return (function(){") + pictureScript + "})('mask').bright > 88 * 76;",
                      5000))
      << maskArea();
  EXPECT_EQ(waitForText("blob-count", "1"), "1");
}

TEST_F(TuningPage, TheCommandShownIsWhatHuepilotSendsForThatFrame) {
  // The same frame over and over: huepilot processes frames 7 and 13.
  const std::vector<ClipFrame> frames(14, ClipFrame{{stillTarget}});
  const std::string sequence = writePngSequence(dir.path, frameSize, frames);
  // huepilot gets the same window that serve() gives the page, spelled out here, so that both
  // judge the frame by the same bounds.
  const RunResult huepilot = runHuepilot({"--camera", sequence, "50", "70", "150", "255", "150", "255", "0"}, {});
  ASSERT_EQ(huepilot.status, 255) << huepilot.err;
  // Frames 7 and 13 give one command each. On the serial line each ends with a carriage return and
  // a newline, which the page's text leaves out.
  EXPECT_EQ(commands(huepilot.serial), std::vector<std::string>(2, std::string(stillDrive) + "\r\n"));

  serve({"--camera", sequence});
  openPage();
  EXPECT_EQ(waitForText("drive", stillDrive), stillDrive);
  EXPECT_EQ(shown("blob-count"), "1");
  EXPECT_EQ(waitForText("command-line", targetCommandLine), targetCommandLine);
}

TEST_F(TuningPage, TheDownloadButtonSavesTheBootSettingsFile) {
  serve({still});
  openPage();
  const std::string camera = elementId(findElement(browser, "#boot-camera"));
  webDriver(browser, "POST", "/element/" + camera + "/clear");
  webDriver(browser, "POST", "/element/" + camera + "/value", {{"text", "/dev/video0"}});
  webDriver(browser, "POST", "/element/" + elementId(findElement(browser, "#download")) + "/click");
  const std::string path = browser.downloads.file("huepilot");
  std::string saved;
  // Looks up to 100 times, 100 ms apart, for the download. A file that is missing or still empty
  // reads as an empty string, which keeps the loop going.
  for (int i = 0; i < 100 && saved.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::ifstream file(path);
    std::stringstream content;
    content << file.rdbuf();
    saved = content.str();
  }
  // The service's settings as systemd reads them; the serial line is the
  // package's name for it unless the form changes it.
  Variables variables;
  std::string problem;
  ASSERT_TRUE(parseEnvironmentFile(saved, variables, problem)) << problem << "\n" << saved;
  // Only the camera was typed in. The window is the one serve() passed, and the options are empty
  // because neither a region nor wrapping is set.
  const Variables expected = {{"HUEPILOT_CAMERA", "/dev/video0"}, {"HUEPILOT_SERIAL", "/dev/huepilot-serial"},
                              {"HUEPILOT_BAUD", "230400"},        {"HUEPILOT_HMIN", "50"},
                              {"HUEPILOT_HMAX", "70"},            {"HUEPILOT_SMIN", "150"},
                              {"HUEPILOT_SMAX", "255"},           {"HUEPILOT_VMIN", "150"},
                              {"HUEPILOT_VMAX", "255"},           {"HUEPILOT_DEBUG", "0"},
                              {"HUEPILOT_OPTIONS", ""}};
  EXPECT_EQ(variables, expected) << saved;
}

TEST_F(TuningPage, ADragSetsTheRegionTestedWhichThePageDrawsAndTheCommandLineCarries) {
  serve({still});
  openPage();
  expectOverlayAtItsOwnSize();
  ASSERT_TRUE(waitFor(browser, "return !document.getElementById('region-controls').hidden;", 5000));
  EXPECT_EQ(shown("region"), "the whole frame");
  EXPECT_EQ(waitForText("blob-count", "1"), "1");
  // After this click the next drag sets the region; in the tests above a drag sets the colour
  // window.
  webDriver(browser, "POST", "/element/" + elementId(findElement(browser, "#drag-region")) + "/click");
  // The upper half, which leaves the target (rows 350 to 410) out.
  pointer({pointerAt(0, 0), {{"type", "pointerDown"}, {"button", 0}}, pointerAt(300, 100, 100),
           pointerAt(639, 239, 100), {{"type", "pointerUp"}, {"button", 0}}});
  EXPECT_EQ(waitForText("region", "0,0,640,240"), "0,0,640,240");
  const ColourWindow window = {50, 70, 150, 255, 150, 255};
  const std::string line = huepilotCommandLine(window, cv::Rect(0, 0, 640, 240));
  // The literal pins the format itself, which comparing the page with the same core function would
  // not do.
  EXPECT_EQ(line, "huepilot --region 0,0,640,240 50 70 150 255 150 255 0");
  EXPECT_EQ(waitForText("command-line", line), line);
  EXPECT_EQ(waitForText("blob-count", "0"), "0") << "the target lies outside the region";
  const json box = runScript(browser, "const b = document.getElementById('region-box');"
                                      " const r = b.getBoundingClientRect(); return [b.hidden, r.width, r.height];");
  EXPECT_EQ(box[0], false);
  EXPECT_NEAR(box[1].get<double>(), 640, 3);
  EXPECT_NEAR(box[2].get<double>(), 240, 3);
  EXPECT_TRUE(waitFor(browser, "return document.getElementById('boot-options').value === '--region 0,0,640,240';",
                      5000))
      << runScript(browser, "return document.getElementById('boot-options').value;").dump();
  webDriver(browser, "POST", "/element/" + elementId(findElement(browser, "#whole-frame")) + "/click");
  EXPECT_EQ(waitForText("region", "the whole frame"), "the whole frame");
  // The blob coming back shows that the region no longer limits the search, and not only that its
  // label changed.
  EXPECT_EQ(waitForText("blob-count", "1"), "1");
  EXPECT_EQ(runScript(browser, "return document.getElementById('region-box').hidden;"), true);
}

}  // namespace

// The built huepilot run with the opt-in options on generated clips: the
// wrapped hue window, the area bounds, the reference point, camera requests
// on a file source and the run statistics.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "support/test_app_support.h"

namespace {

// The end-to-end tests' window for the target colour: hue 50-70,
// saturation from 120 with no upper limit, value 100-255.
const std::vector<std::string> targetWindow = {"50", "70", "120", "-1", "100", "255"};
const std::vector<std::string> targetSettings = {"hMin: 50, hMax: 70", "sMin: 120, sMax: 4294967295",
                                                 "vMin: 100, vMax: 255"};

std::vector<std::string> args(std::vector<std::string> options, const std::vector<std::string>& window,
                              const std::string& debugMode) {
  options.insert(options.end(), window.begin(), window.end());
  options.push_back(debugMode);
  return options;
}

// --- The wrapped hue window ------------------------------------------------

// Blue-green-red: a red of hue 175 and one of hue 4, either side of 0/180,
// and an orange of hue 15 between the window's ends; all saturated and
// bright enough for the window below.
const cv::Scalar redHigh(33, 0, 200), redLow(0, 27, 200), orange(0, 100, 200);
const std::vector<std::string> redWindow = {"170", "10", "150", "255", "100", "255"};

cv::Vec3b hsvOf(const cv::Scalar& bgr) {
  cv::Mat pixel(1, 1, CV_8UC3, bgr), hsv;
  cv::cvtColor(pixel, hsv, cv::COLOR_BGR2HSV);
  return hsv.at<cv::Vec3b>(0, 0);
}

// A red target of two halves, hue 175 on the left and hue 4 on the right.
std::vector<ColourPatch> redTarget(const cv::Rect& r) {
  const int half = r.width / 2;
  return {{cv::Rect(r.x, r.y, half, r.height), redHigh}, {cv::Rect(r.x + half, r.y, r.width - half, r.height), redLow}};
}

std::vector<ColourPatch> with(std::vector<ColourPatch> a, const ColourPatch& b) {
  a.push_back(b);
  return a;
}

TEST(HueWrap, FixtureColoursLieWhereTheTestNeedsThem) {
  const cv::Vec3b high = hsvOf(redHigh), low = hsvOf(redLow), decoy = hsvOf(orange);
  EXPECT_GE(high[0], 170);
  EXPECT_LE(high[0], 179);
  EXPECT_LE(low[0], 10);
  EXPECT_GT(decoy[0], 10);
  EXPECT_LT(decoy[0], 170);
  for (const cv::Vec3b& c : {high, low, decoy}) {
    EXPECT_GE(c[1], 150);
    EXPECT_GE(c[2], 100);
  }
}

TEST(HueWrap, RedTargetAcrossTheWrapIsFoundOrangeDecoyIsNot) {
  // 640 x 480, 13 frames: 7 and 13 processed. Each red target is one blob
  // only when both halves pass: its centroid is then the whole rectangle's
  // centre. The orange decoy, larger, would win if it passed.
  const cv::Rect target7(100, 300, 60, 40), target13(60, 60, 50, 50);
  const ColourPatch decoy = {cv::Rect(400, 100, 80, 80), orange};
  const cv::Size size(640, 480);
  std::vector<cv::Mat> images(13, drawFrame(size, {decoy}));
  images[7 - 1] = drawFrame(size, with(redTarget(target7), decoy));
  images[13 - 1] = drawFrame(size, with(redTarget(target13), {cv::Rect(300, 300, 100, 100), orange}));
  TempDir clip, work;
  const std::string source = writePngImages(clip.path, images);

  // Centroids (129.5, 319.5) and (84.5, 84.5): bearings 157.353 and 213.432.
  // The left or right half alone would give D,72,-72 or D,75,-75 in frame 7,
  // the decoy D,-189,189.
  const RunResult wrapped =
      runHuepilot(args({"--camera", source, "--hue-wrap"}, redWindow, "0"), RunOptions{work.path});
  EXPECT_EQ(wrapped.status, 255);
  EXPECT_EQ(commands(wrapped.serial), (std::vector<std::string>{"D,73,-73\r\n", "D,-83,83\r\n"}));
  const std::vector<std::string> settings = {"hMin: 170, hMax: 10", "sMin: 150, sMax: 255", "vMin: 100, vMax: 255"};
  EXPECT_EQ(lines(wrapped.out), concat(settings, {"hue wrap: on"}));
  EXPECT_EQ(lines(wrapped.err), concat(propertyLines(source), {"frame not grabbed properly"}));

  // Without the option the same window matches nothing, as it always has.
  const RunResult plain = runHuepilot(args({"--camera", source}, redWindow, "0"), RunOptions{work.path});
  EXPECT_EQ(plain.status, 255);
  EXPECT_EQ(commands(plain.serial), std::vector<std::string>(2, stopCommand));
  EXPECT_EQ(lines(plain.out), settings);
}

// --- Area bounds and run statistics ------------------------------------------

// 640 x 480, 19 frames in the target colour: 7, 13 and 19 processed.
// Frame 7 holds a 14 x 14 speck (which the median keeps; smoothed, under
// 1000 pixels), frame 13 a 40 x 40 target (about 2300 pixels) and two
// specks, frame 19 the same target and a 300 x 200 region (over 60000).
class AreaClip : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    clipDir = new TempDir();
    const cv::Rect speck(500, 100, 14, 14), speck2(400, 400, 14, 14);
    std::vector<ClipFrame> frames(19, ClipFrame{{cv::Rect(560, 400, 30, 30)}});  // decoy: D,196,-196
    frames[7 - 1] = ClipFrame{{speck}};
    frames[13 - 1] = ClipFrame{{cv::Rect(100, 300, 40, 40), speck, speck2}};
    frames[19 - 1] = ClipFrame{{cv::Rect(300, 200, 300, 200), cv::Rect(100, 110, 40, 40)}};
    source = new std::string(writePngSequence(clipDir->path, cv::Size(640, 480), frames));
  }
  static void TearDownTestSuite() {
    delete source;
    delete clipDir;
  }
  static TempDir* clipDir;
  static std::string* source;
};

TempDir* AreaClip::clipDir = nullptr;
std::string* AreaClip::source = nullptr;

TEST_F(AreaClip, BoundsDropSpecksAndRegionsTooLarge) {
  TempDir work;
  // Without bounds: the speck (506.5, 106.5), the target (119.5, 319.5),
  // the large region (449.5, 299.5).
  const RunResult plain = runHuepilot(args({"--camera", *source}, targetWindow, "0"), RunOptions{work.path});
  EXPECT_EQ(plain.status, 255);
  EXPECT_EQ(commands(plain.serial), (std::vector<std::string>{"D,-194,194\r\n", "D,72,-72\r\n", "D,206,-206\r\n"}));

  // With them: nothing in frame 7, the target in 13, the smaller target
  // (119.5, 129.5) in 19.
  const RunResult bounded = runHuepilot(
      args({"--camera", *source, "--min-area", "1000", "--max-area", "20000"}, targetWindow, "0"),
      RunOptions{work.path});
  EXPECT_EQ(bounded.status, 255);
  EXPECT_EQ(commands(bounded.serial), (std::vector<std::string>{stopCommand, "D,72,-72\r\n", "D,-78,78\r\n"}));
  EXPECT_EQ(lines(bounded.out), concat(targetSettings, {"blob area: 1000 to 20000"}));
  EXPECT_EQ(lines(bounded.err), concat(propertyLines(*source), {"frame not grabbed properly"}));
}

// "stats: N frames, R frames/s, processing median M ms max X ms, commands
// sent S dropped D, blobs B" with N, S, D and B as given, a rate above 0
// and the median no larger than the largest time.
::testing::AssertionResult isStatsLine(const std::string& line, int frames, int sent, int dropped, int blobs) {
  int n = -1, s = -1, d = -1, b = -1;
  double rate = -1, median = -1, largest = -1;
  char extra = 0;
  const int fields = std::sscanf(line.c_str(),
                                 "stats: %d frames, %lf frames/s, processing median %lf ms max %lf ms, commands "
                                 "sent %d dropped %d, blobs %d%c",
                                 &n, &rate, &median, &largest, &s, &d, &b, &extra);
  if (fields == 7 && n == frames && s == sent && d == dropped && b == blobs && rate > 0 && median >= 0 &&
      median <= largest) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "'" << line << "' is not the stats line of " << frames << " frames, "
                                       << sent << " sent, " << dropped << " dropped, " << blobs << " blobs";
}

TEST_F(AreaClip, StatsLineAfterEveryFrameWhenTheIntervalIsShorter) {
  // A microsecond is over long before a frame is processed, so every
  // processed frame ends an interval: one line each, with that frame's blobs.
  TempDir work;
  const RunResult run = runHuepilot(args({"--camera", *source, "--stats", "0.000001"}, targetWindow, "0"),
                                    RunOptions{work.path});
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(lines(run.out), concat(targetSettings, {"stats every 1e-06 s"}));
  const std::vector<std::string> own = propertyLines(*source);
  const std::vector<std::string> err = lines(run.err);
  ASSERT_EQ(err.size(), own.size() + 4) << run.err;
  EXPECT_EQ(std::vector<std::string>(err.begin(), err.begin() + own.size()), own);
  EXPECT_TRUE(isStatsLine(err[own.size()], 1, 1, 0, 1));
  EXPECT_TRUE(isStatsLine(err[own.size() + 1], 1, 1, 0, 3));
  EXPECT_TRUE(isStatsLine(err[own.size() + 2], 1, 1, 0, 2));
  EXPECT_EQ(err.back(), "frame not grabbed properly");
  EXPECT_EQ(commands(run.serial).size(), 3u);
}

TEST_F(AreaClip, StatsOfAnIntervalCutShortByTheEndOfTheRun) {
  TempDir work;
  const RunResult run =
      runHuepilot(args({"--camera", *source, "--stats", "3600"}, targetWindow, "0"), RunOptions{work.path});
  EXPECT_EQ(run.status, 255);
  const std::vector<std::string> err = lines(run.err);
  const std::vector<std::string> own = concat(propertyLines(*source), {"frame not grabbed properly"});
  ASSERT_EQ(err.size(), own.size() + 1) << run.err;
  EXPECT_EQ(std::vector<std::string>(err.begin(), err.end() - 1), own);
  EXPECT_TRUE(isStatsLine(err.back(), 3, 3, 0, 2));
  EXPECT_EQ(commands(run.serial).size(), 3u);
}

TEST_F(AreaClip, StatsCountCommandsTheLineRefused) {
  // /dev/full refuses every write: all three commands are dropped.
  TempDir work;
  RunOptions options{work.path};
  options.withSerial = false;
  const RunResult run = runHuepilot(
      args({"--camera", *source, "--serial", "/dev/full", "--stats", "3600"}, targetWindow, "0"), options);
  EXPECT_EQ(run.status, 255);
  const std::vector<std::string> err = lines(run.err);
  ASSERT_FALSE(err.empty());
  EXPECT_TRUE(isStatsLine(err.back(), 3, 0, 3, 2));
}

// --- The reference point and camera requests ------------------------------

// 401 x 301, 13 frames: 7 and 13 processed, the centroids (250, 275) and
// (69.5, 64.5); the decoy of the other frames sits at (309.5, 269.5).
class RefClip : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    clipDir = new TempDir();
    std::vector<ClipFrame> frames(13, ClipFrame{{cv::Rect(300, 260, 20, 20)}});
    frames[7 - 1] = ClipFrame{{cv::Rect(230, 260, 41, 31)}};
    frames[13 - 1] = ClipFrame{{cv::Rect(40, 40, 60, 50)}};
    source = new std::string(writePngSequence(clipDir->path, cv::Size(401, 301), frames));
  }
  static void TearDownTestSuite() {
    delete source;
    delete clipDir;
  }
  static TempDir* clipDir;
  static std::string* source;
};

TempDir* RefClip::clipDir = nullptr;
std::string* RefClip::source = nullptr;

TEST_F(RefClip, ReferencePointMovesTheBearingsAndCommands) {
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> extraOut;  // after the settings lines
    std::vector<std::string> commands;
  };
  const Case cases[] = {
      // From (320, 240): bearings 153.439 and 215.011.
      {{},
       {"center-x: 250 center-y: 275", "angle = 153.439", "l: 27, r: -27", "center-x: 69.5 center-y: 64.5",
        "angle = 215.011", "l: -35, r: 35"},
       {"D,77,-77\r\n", "D,-85,85\r\n"}},
      // The frame's centre, half of 401 x 301.
      {{"--ref", "center"},
       {"reference point: 200.5, 150.5", "center-x: 250 center-y: 275", "angle = 68.3197", "l: 112, r: -112",
        "center-x: 69.5 center-y: 64.5", "angle = 213.28", "l: -33, r: 33"},
       {"D,162,-162\r\n", "D,-83,83\r\n"}},
      {{"--ref=100,250"},
       {"reference point: 100, 250", "center-x: 250 center-y: 275", "angle = 9.4626", "l: 171, r: -171",
        "center-x: 69.5 center-y: 64.5", "angle = 260.66", "l: -80, r: 80"},
       {"D,221,-221\r\n", "D,-130,130\r\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.options));
    TempDir work;
    std::vector<std::string> options = {"--camera", *source};
    options.insert(options.end(), c.options.begin(), c.options.end());
    const RunResult run = runHuepilot(args(options, targetWindow, "1"), RunOptions{work.path});
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(commands(run.serial), c.commands);
    EXPECT_EQ(lines(run.out), concat(targetSettings, c.extraOut));
    EXPECT_EQ(lines(run.err), concat(propertyLines(*source), {"frame not grabbed properly"}));
  }
}

TEST_F(RefClip, CameraRequestsOnAFileAreReportedAndTheRunGoesOn) {
  TempDir work;
  const RunResult run = runHuepilot(
      args({"--camera", *source, "--size", "640x480", "--fps", "30", "--fourcc", "MJPG", "--camera-control",
            "auto_exposure=1", "--camera-control", "exposure=150"},
           targetWindow, "0"),
      RunOptions{work.path});
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(commands(run.serial), (std::vector<std::string>{"D,77,-77\r\n", "D,-85,85\r\n"}));
  EXPECT_EQ(lines(run.out), targetSettings);
  // The file keeps its own size, so the working images and the bearings
  // are those of the plain run.
  EXPECT_EQ(lines(run.err), concat(propertyLines(*source),
                                   {"camera fourcc MJPG: not supported by the source",
                                    "camera size 640x480: not supported by the source",
                                    "camera fps 30: not supported by the source",
                                    "camera control auto_exposure=1: not supported by the source",
                                    "camera control exposure=150: not supported by the source",
                                    "frame not grabbed properly"}));
}

TEST(E2eOptions, BadCameraControlIsAUsageErrorBeforeAnythingIsOpened) {
  const std::pair<const char*, const char*> cases[] = {
      {"iso=100",
       "huepilot: --camera-control: unknown control 'iso' (known: auto_exposure, exposure, auto_wb, "
       "wb_temperature, gain, brightness, contrast, saturation)"},
      {"exposure=high", "huepilot: --camera-control: not NAME=VALUE with a number for VALUE: 'exposure=high'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    TempDir work;
    const RunResult run = runHuepilot(args({"--camera-control", c.first}, targetWindow, "0"), RunOptions{work.path});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    const std::vector<std::string> err = lines(run.err);
    ASSERT_EQ(err.size(), 2u) << run.err;
    EXPECT_EQ(err[0], c.second);
    EXPECT_EQ(err[1], "Try 'huepilot --help' for more information.");
    EXPECT_EQ(run.serial, "");
  }
}

}  // namespace

// --- The pace, the hold and the follow controller ----------------------------

namespace {

// Eight 640 x 480 frames: frame 1 only sizes the images, and with --every 1
// each of frames 2 to 8 sends one command.
std::string writeSteps(const TempDir& clip, const std::vector<std::vector<cv::Rect>>& targets) {
  std::vector<ClipFrame> frames(1);
  for (const std::vector<cv::Rect>& t : targets) frames.push_back(ClipFrame{t});
  return writePngSequence(clip.path, cv::Size(640, 480), frames);
}

std::vector<std::string> followLines(const std::string& err) {
  std::vector<std::string> found;
  for (const std::string& line : lines(err)) {
    if (line.rfind("follow: ", 0) == 0) found.push_back(line);
  }
  return found;
}

}  // namespace

TEST(DriveOptions, EveryOneFrameAndTheTurningLawsHold) {
  // Centroid (479.5, 239.5): bearing 359.82, offset 180 - 359 = -179, so
  // the turning law sends D,-229,229; --hold 2 keeps it for two frames
  // without the target, then the stop.
  const cv::Rect right(460, 220, 40, 40);
  TempDir clip, work;
  const std::string source = writeSteps(clip, {{right}, {right}, {right}, {}, {}, {}, {right}});
  const RunResult run = runHuepilot(args({"--camera", source, "--every", "1", "--hold", "2"}, targetWindow, "0"),
                                    RunOptions{work.path});
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(lines(run.out), concat(targetSettings, {"hold: 2 frames", "processing one frame in 1"}));
  const std::string turn = "D,-229,229\r\n";
  EXPECT_EQ(commands(run.serial),
            (std::vector<std::string>{turn, turn, turn, turn, turn, stopCommand, turn}));
  EXPECT_TRUE(followLines(run.err).empty());
}

TEST(DriveOptions, FollowBacksOffDrivesOnWithinItsSlewThenCoastsAndSeeks) {
  // All centred on column 319.5, half a pixel left of the reference: no
  // turn, and the left side when the target is lost. Boxes 80 and 16 pixels
  // wide (a few more once smoothed) against --follow-width 48: closer, then
  // farther. From rest the slew of 60 a command gives -60, then 0 and 60 on
  // the way forward; one frame of coasting at 0.9, then the seek to the
  // left at the stiction's minimum.
  const cv::Rect close(280, 200, 80, 80), far(312, 232, 16, 16);
  TempDir clip, work;
  const std::string source = writeSteps(clip, {{close}, {far}, {far}, {}, {}, {}, {}});
  const RunResult run = runHuepilot(
      args({"--camera", source, "--every", "1", "--hold", "1", "--drive", "follow", "--follow-width", "48"},
           targetWindow, "0"),
      RunOptions{work.path});
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(lines(run.out),
            concat(targetSettings, {"hold: 1 frames", "processing one frame in 1",
                                    "drive: follow, box width 48 px, field of view 62.2 degrees, wheel values 40 to "
                                    "200"}));
  EXPECT_EQ(commands(run.serial),
            (std::vector<std::string>{"D,-60,-60\r\n", "D,0,0\r\n", "D,60,60\r\n", "D,54,54\r\n", "D,-40,40\r\n",
                                      "D,-40,40\r\n", "D,-40,40\r\n"}));
  EXPECT_EQ(followLines(run.err),
            (std::vector<std::string>{"follow: following", "follow: coasting", "follow: seeking left"}));
}

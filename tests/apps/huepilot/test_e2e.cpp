// The built huepilot run as a user runs it: generated clips as the camera,
// a pseudo-terminal as the serial line.
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include "support/test_app_support.h"

namespace {

// Hue 50-70, saturation from 120 with no upper limit (-1), value 100-255:
// the target colour passes, the grey background does not.
const std::vector<std::string> window = {"50", "70", "120", "-1", "100", "255"};
const std::vector<std::string> settingsLines = {
    "hMin: 50, hMax: 70", "sMin: 120, sMax: 4294967295", "vMin: 100, vMax: 255"};

std::vector<std::string> withWindow(std::vector<std::string> options, const std::string& debugMode) {
  options.insert(options.end(), window.begin(), window.end());
  options.push_back(debugMode);
  return options;
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Every pixel of region lies within tolerance of expected, channel by channel.
::testing::AssertionResult regionNear(const cv::Mat& image, const cv::Rect& region, const cv::Scalar& expected,
                                      double tolerance) {
  const cv::Mat patch = image(region);
  cv::Mat target(patch.size(), patch.type(), expected);
  const double worst = cv::norm(patch, target, cv::NORM_INF);
  if (worst <= tolerance) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "region " << region << " is off by up to " << worst << " from "
                                       << expected;
}

// A clip of 34 frames, 401 x 301 (rows padded in memory), so the bearing is
// still taken from (320, 240) of a 640 x 480 frame. Frames 7, 13, 19, 25 and
// 31 are processed; every other frame shows a decoy target, so processing a
// wrong frame shows in the commands. Frame 13 holds only a 4 x 4 speck of the
// target colour, which the 7 x 7 median removes.
class PngClip : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    clipDir = new TempDir();
    std::vector<ClipFrame> frames(34, ClipFrame{{decoy}});
    frames[7 - 1] = ClipFrame{{turnLeft}};
    frames[13 - 1] = ClipFrame{{speck}};
    frames[19 - 1] = ClipFrame{{largest, smaller}};
    frames[25 - 1] = ClipFrame{{turnRight}};
    frames[31 - 1] = ClipFrame{{ahead}};
    source = new std::string(writePngSequence(clipDir->path, frameSize, frames));
  }
  static void TearDownTestSuite() {
    delete source;
    delete clipDir;
  }

  static const cv::Size frameSize;
  static const cv::Rect decoy, speck, turnLeft, largest, smaller, turnRight, ahead;
  static TempDir* clipDir;
  static std::string* source;

  // The commands of the five processed frames, from their known centroids
  // (the rectangles' centres) by the steering law; frame 13 has no blob.
  static std::vector<std::string> expectedCommands() {
    return {"D,77,-77\r\n", stopCommand, "D,-85,85\r\n", "D,-170,170\r\n", stopCommand};
  }
  // The debug traces of the four frames with a blob.
  static std::vector<std::string> expectedTraces() {
    return {"center-x: 250 center-y: 275",    "angle = 153.439", "l: 27, r: -27",
            "center-x: 69.5 center-y: 64.5",  "angle = 215.011", "l: -35, r: 35",
            "center-x: 364.5 center-y: 164.5", "angle = 300.514", "l: -120, r: 120",
            "center-x: 79.5 center-y: 239.5", "angle = 180.114", "l: 0, r: 0"};
  }
  // What a wrongly processed frame would send instead.
  static const char decoyCommand[], smallerCommand[], speckCommand[];
};

const cv::Size PngClip::frameSize(401, 301);
const cv::Rect PngClip::decoy(300, 260, 20, 20);       // bearing 109.6
const cv::Rect PngClip::speck(200, 100, 4, 4);
const cv::Rect PngClip::turnLeft(230, 260, 41, 31);    // below left: 153.4
const cv::Rect PngClip::largest(40, 40, 60, 50);       // above left: 215.0
const cv::Rect PngClip::smaller(340, 100, 12, 12);     // 280.7, smaller: ignored
const cv::Rect PngClip::turnRight(350, 150, 30, 30);   // above right: 300.5
const cv::Rect PngClip::ahead(60, 220, 40, 40);        // left: 180.1, dead zone
const char PngClip::decoyCommand[] = "D,121,-121\r\n";
const char PngClip::smallerCommand[] = "D,-150,150\r\n";
const char PngClip::speckCommand[] = "D,-99,99\r\n";
TempDir* PngClip::clipDir = nullptr;
std::string* PngClip::source = nullptr;

TEST_F(PngClip, TheCommandsAreSane) {
  // The clip is only useful if each of these differs from a decoy's command.
  const std::vector<std::string> expected = expectedCommands();
  EXPECT_EQ(expected[4], stopCommand);
  for (const std::string& command : expected) {
    EXPECT_NE(command, decoyCommand);
  }
  EXPECT_NE(smallerCommand, expected[2]);
  EXPECT_NE(speckCommand, stopCommand);
}

TEST_F(PngClip, DebugRunSteersTracesAndSnapshotsTheLastFrame) {
  TempDir work;
  const RunResult run = runHuepilot(withWindow({"--camera", *source}, "1"), RunOptions{work.path});

  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(commands(run.serial), expectedCommands());
  EXPECT_EQ(run.outputSpeed, static_cast<unsigned int>(B230400));

  EXPECT_EQ(lines(run.out), concat(settingsLines, expectedTraces()));  // none for the empty frame 13
  EXPECT_EQ(lines(run.err), concat(propertyLines(*source), {"frame not grabbed properly"}));

  // The smoothed mask of frame 31: the target white, the rest (including
  // where frame 25's target was) black.
  const cv::Mat mask = cv::imread(work.file("segmented-smooth.jpg"), cv::IMREAD_UNCHANGED);
  ASSERT_EQ(mask.type(), CV_8UC1);
  ASSERT_EQ(mask.size(), frameSize);
  const int inset = 6, halo = 8;
  const cv::Rect inside(ahead.x + inset, ahead.y + inset, ahead.width - 2 * inset, ahead.height - 2 * inset);
  EXPECT_TRUE(regionNear(mask, inside, cv::Scalar(255), 12));
  const cv::Rect band(0, ahead.y - halo - 20, frameSize.width, 20);
  EXPECT_TRUE(regionNear(mask, band, cv::Scalar(0), 12));
  EXPECT_TRUE(regionNear(mask, turnRight, cv::Scalar(0), 12));
  // The 9 x 9 Gaussian leaves about 47 two pixels outside a long edge.
  const cv::Rect twoOutside(ahead.x + ahead.width + 1, ahead.y + 10, 1, ahead.height - 20);
  EXPECT_TRUE(regionNear(mask, twoOutside, cv::Scalar(47), 6));

  // The painted frame 31: the only blob in the first palette colour (blue
  // 127, green 127, red 255) clear of its drawn axis and cross, and the
  // checkerboard untouched elsewhere.
  const cv::Mat painted = cv::imread(work.file("blob.jpg"), cv::IMREAD_UNCHANGED);
  ASSERT_EQ(painted.type(), CV_8UC3);
  ASSERT_EQ(painted.size(), frameSize);
  const cv::Point centre(static_cast<int>(rectCentre(ahead).x), static_cast<int>(rectCentre(ahead).y));
  for (const cv::Point& corner : {cv::Point(-14, -14), cv::Point(8, -14), cv::Point(-14, 8), cv::Point(8, 8)}) {
    EXPECT_TRUE(regionNear(painted, cv::Rect(centre + corner, cv::Size(6, 6)), cv::Scalar(127, 127, 255), 24));
  }
  for (const cv::Point& square : {cv::Point(0, 0), cv::Point(1, 0), cv::Point(45, 20), cv::Point(44, 20)}) {
    const int grey = (square.x + square.y) % 2 == 1 ? checkerLight : checkerDark;
    const cv::Rect middle(square.x * checkerSquare + 3, square.y * checkerSquare + 3, 2, 2);
    EXPECT_TRUE(regionNear(painted, middle, cv::Scalar(grey, grey, grey), 24));
  }
}

TEST_F(PngClip, EmptyWindowStopsEveryFrameWithoutDebugOutput) {
  // hMin -1 is 4294967295, above hMax: no pixel passes.
  TempDir work;
  std::vector<std::string> args = {"--camera", *source, "-1", "70", "120", "-1", "100", "255", "0"};
  const RunResult run = runHuepilot(args, RunOptions{work.path});

  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(commands(run.serial), std::vector<std::string>(5, stopCommand));
  EXPECT_EQ(lines(run.out), (std::vector<std::string>{"hMin: 4294967295, hMax: 70", "sMin: 120, sMax: 4294967295",
                                                      "vMin: 100, vMax: 255"}));
  EXPECT_EQ(lines(run.err), concat(propertyLines(*source), {"frame not grabbed properly"}));
  EXPECT_FALSE(exists(work.file("segmented-smooth.jpg")));
  EXPECT_FALSE(exists(work.file("blob.jpg")));
}

TEST_F(PngClip, MissingSerialDeviceEndsWithStatusOne) {
  TempDir work;
  RunOptions options{work.path};
  options.withSerial = false;
  const RunResult run = runHuepilot(withWindow({"--camera", *source, "--serial", work.file("no-such-tty")}, "1"),
                                    options);

  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(lines(run.out), settingsLines);
  EXPECT_EQ(lines(run.err),
            concat(propertyLines(*source), {"Cannot open serial port: : No such file or directory"}));
  EXPECT_FALSE(exists(work.file("segmented-smooth.jpg")));
}

TEST_F(PngClip, SnapshotThatCannotBeCreatedEndsWithStatusOne) {
  // The working directory is removed once the program is in it.
  TempDir parent;
  const std::string gone = parent.file("gone");
  ASSERT_EQ(mkdir(gone.c_str(), 0700), 0);
  RunOptions options{gone};
  options.removeWorkdir = true;
  const RunResult run = runHuepilot(withWindow({"--camera", *source}, "1"), options);

  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(lines(run.out), settingsLines);
  EXPECT_EQ(lines(run.err), concat(propertyLines(*source), {"jpeg error 2, No such file or directory"}));
  EXPECT_EQ(run.serial, "") << "the mask snapshot comes before the first command";
}

TEST(E2e, UnreadableCameraEndsWithStatus255) {
  TempDir work;
  const std::string source = work.file("no-such-clip.avi");
  const RunResult run = runHuepilot(withWindow({"--camera", source}, "1"), RunOptions{work.path});

  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(lines(run.out), settingsLines);
  // OpenCV logs its own complaints while it tries to open the source; the
  // program's lines follow them.
  const std::vector<std::string> own = {"camera opened", "frame width = 0", "frame height = 0", "fps = 0",
                                        "format = 0", "frame not grabbed properly"};
  const std::vector<std::string> err = lines(run.err);
  ASSERT_GE(err.size(), own.size()) << run.err;
  EXPECT_EQ(std::vector<std::string>(err.end() - own.size(), err.end()), own) << run.err;
  EXPECT_EQ(run.serial, "");
}

TEST(E2e, MjpgClipWithoutDebugAtAnotherSpeed) {
  // 640 x 480, 20 frames: 7, 13 and 19 processed, 20 dropped, then the end.
  const cv::Rect decoy(500, 300, 30, 30), belowLeft(130, 360, 41, 41), aboveLeft(80, 80, 41, 41);
  // Compression may move the measured centroid a little: the bearings,
  // 140.532 and 212.467, lie well clear of a whole degree, so the commands
  // cannot change.
  std::vector<ClipFrame> frames(20, ClipFrame{{decoy}});
  frames[7 - 1] = ClipFrame{{belowLeft}};
  frames[13 - 1] = ClipFrame{};
  frames[19 - 1] = ClipFrame{{aboveLeft}};
  TempDir clip, work;
  const std::string source = clip.file("clip.avi");
  writeMjpgAvi(source, cv::Size(640, 480), frames);

  for (const char* debugMode : {"0", "2"}) {
    SCOPED_TRACE(testing::Message() << "debugMode " << debugMode);
    const RunResult run = runHuepilot(withWindow({"--camera", source, "--baud", "9600"}, debugMode),
                                      RunOptions{work.path});
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(commands(run.serial), (std::vector<std::string>{"D,90,-90\r\n", stopCommand, "D,-82,82\r\n"}));
    EXPECT_EQ(run.outputSpeed, static_cast<unsigned int>(B9600));
    EXPECT_EQ(lines(run.out), settingsLines);
    EXPECT_EQ(lines(run.err), concat(propertyLines(source), {"frame not grabbed properly"}));
    EXPECT_FALSE(exists(work.file("segmented-smooth.jpg")));
    EXPECT_FALSE(exists(work.file("blob.jpg")));
  }
}

TEST(E2e, BadArgumentsAreUsageErrorsBeforeAnythingIsOpened) {
  const std::string usage =
      "usage: huepilot [--camera SOURCE] [--serial PATH] [--baud N] [--hue-wrap] [--min-area N] [--max-area N] "
      "[--signature WINDOW] [--min-fullness F] [--aspect MIN,MAX] [--target largest|sticky] "
      "[--target-signature N[,M...]] [--colour-code N[,M...]] [--hold N] [--blobs-out PATH] "
      "[--ref X,Y|center] [--region X,Y,W,H] [--size WxH] [--fps N] [--fourcc CODE] [--camera-api API] "
      "[--camera-control NAME=VALUE] [--stats SECONDS] [--reopen-serial] [--camera-timeout SECONDS] "
      "[--reopen-camera] [--realtime] [--loop] [--stop-on-exit] "
      "[--rewind SECONDS] [--rewind-dir DIR] [--rewind-on-exit] [--rewind-memory MB] [--rewind-keep N] "
      "[--serve [ADDRESS:]PORT] "
      "[--serve-required] [--settings-file PATH] [--drive turn|follow] [--every N] [--follow-width PIXELS] "
      "[--hfov DEGREES] [--max-speed N] [--min-command N] [--slew N] [--speed-gain K] [--speed-damping K] "
      "[--turn-gain K] [--turn-damping K] [--seek-seconds SECONDS] "
      "[--vfov DEGREES] [--mavlink ADDRESS] "
      "[--mavlink-system ID] [--mavlink-component ID] [--blocks-serial PATH[:BAUD]] [--mqtt HOST[:PORT]] "
      "[--mqtt-topic PREFIX] [--mqtt-accept-settings] [--mqtt-username NAME] [--mqtt-password-file PATH] "
      "[--mqtt-cafile PATH] [--mqtt-capath DIR] [--mqtt-certfile PATH] [--mqtt-keyfile PATH] "
      "hMin hMax sMin sMax vMin vMax debugMode";
  struct Case {
    std::vector<std::string> args;
    const char* problem;
  };
  const Case cases[] = {
      {{"50", "70", "120", "255", "100", "255"},
       "huepilot: expected 7 integers (hMin hMax sMin sMax vMin vMax debugMode), got 6"},
      {{"50", "70", "120", "255", "100", "lots", "1"}, "huepilot: vMax is not an integer: 'lots'"},
      {{"50", "70", "120", "255", "100", "4294967296", "1"},
       "huepilot: vMax is outside the 32-bit range: '4294967296'"},
      {{"--baud", "14400", "50", "70", "120", "255", "100", "255", "1"},
       "huepilot: --baud: the serial line has no speed of 14400 bits per second"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    TempDir work;
    const RunResult run = runHuepilot(c.args, RunOptions{work.path});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(lines(run.err), (std::vector<std::string>{c.problem, "Try 'huepilot --help' for more information."}));
    EXPECT_EQ(run.serial, "");
  }

  RunOptions noSerial;
  noSerial.withSerial = false;
  const RunResult help = runHuepilot({"--help"}, noSerial);
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(lines(help.out).at(0), usage);
  EXPECT_EQ(help.err, "");
  const RunResult version = runHuepilot({"--version"}, noSerial);
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("huepilot ", 0), 0u) << version.out;
}

}  // namespace

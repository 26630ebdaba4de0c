// The advice huepilot adds where a person reads standard error (here asked
// for with HUEPILOT_ADVICE=1, as standard error is a pipe): after the
// serial line's own error lines, which name no device, one line that names
// it and says what to check; before the run, a warning for each of the seven
// values that will not do what it seems to. A pipe without the setting gets
// the program's own lines alone, as before.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "support/test_app_support.h"

namespace {

const std::vector<std::string> window = {"50", "70", "150", "255", "150", "255", "0"};

struct AdviceRun {
  RunResult run;
  std::vector<std::string> err;
};

AdviceRun runWith(const TempDir& work, const std::string& clip, const std::string& serial, bool advice) {
  RunOptions options{work.path};
  options.withSerial = false;
  if (advice) options.environment = {{"HUEPILOT_ADVICE", "1"}};
  std::vector<std::string> args = {"--camera", clip, "--serial", serial};
  args.insert(args.end(), window.begin(), window.end());
  AdviceRun result;
  result.run = runHuepilot(args, options);
  result.err = lines(result.run.err);
  return result;
}

TEST(Advice, ASerialLineThatDoesNotOpenOrIsNoLineIsNamedWithWhatToCheck) {
  TempDir work;
  ASSERT_FALSE(work.path.empty());
  const std::string clip = writePngSequence(work.path, cv::Size(160, 120), std::vector<ClipFrame>(3));
  const std::string missing = work.file("no-such-tty");
  const std::string plainFile = work.file("not-a-line");
  std::ofstream(plainFile) << "";
  const std::vector<std::string> properties = propertyLines(clip);

  const AdviceRun gone = runWith(work, clip, missing, true);
  EXPECT_EQ(gone.run.status, 1);
  EXPECT_EQ(gone.err, concat(properties, {"Cannot open serial port: : No such file or directory",
                                          "huepilot: advice: serial line " + missing +
                                              ": No such file or directory: check that the motor controller's "
                                              "adapter is plugged in and give its device with --serial; ls "
                                              "/dev/ttyUSB* /dev/ttyACM* /dev/serial/by-id lists the adapters "
                                              "plugged in"}))
      << gone.run.err;

  const AdviceRun file = runWith(work, clip, plainFile, true);
  EXPECT_EQ(file.run.status, 255);
  EXPECT_EQ(file.err, concat(properties, {"tcsetattr: : Inappropriate ioctl for device",
                                          "huepilot: advice: serial line " + plainFile +
                                              " is no serial line (its speed and settings were not set): give the "
                                              "adapter's device with --serial; ls /dev/ttyUSB* /dev/ttyACM* "
                                              "/dev/serial/by-id lists the adapters plugged in",
                                          "frame not grabbed properly"}))
      << file.run.err;

  // Into a pipe, as a script reads it: the error lines alone.
  EXPECT_EQ(runWith(work, clip, missing, false).err,
            concat(properties, {"Cannot open serial port: : No such file or directory"}));
  EXPECT_EQ(runWith(work, clip, plainFile, false).err,
            concat(properties, {"tcsetattr: : Inappropriate ioctl for device", "frame not grabbed properly"}));
}

TEST(Advice, TheSevenValuesGetAWarningEachAndTheRunGoesOn) {
  TempDir work;
  ASSERT_FALSE(work.path.empty());
  const std::string clip = writePngSequence(work.path, cv::Size(160, 120), std::vector<ClipFrame>(3));
  const std::vector<std::string> args = {"--camera", clip, "170", "10", "150", "300", "120", "-1", "0", "9"};
  RunOptions options{work.path};
  options.environment = {{"HUEPILOT_ADVICE", "1"}};
  const RunResult warned = runHuepilot(args, options);
  const RunResult plain = runHuepilot(args, RunOptions{work.path});
  EXPECT_EQ(warned.status, 255);
  EXPECT_EQ(plain.status, 255);
  const std::vector<std::string> warnings = {
      "huepilot: warning: sMax 300 lies outside 0 to 255 (-1 means no limit)",
      "huepilot: warning: hMin 170 lies above hMax 10: without --hue-wrap the window selects no hue (with it, hue "
      ">= 170 or <= 10)",
      "huepilot: warning: 1 argument after the seven values is ignored: '9'"};
  EXPECT_EQ(lines(warned.err), concat(warnings, lines(plain.err))) << warned.err;
  EXPECT_EQ(warned.out, plain.out);
  EXPECT_EQ(warned.serial, plain.serial);
  EXPECT_EQ(lines(plain.err), concat(propertyLines(clip), {"frame not grabbed properly"}));
}

// A source that did not open gets the start-up report as it always did
// ("camera opened", zero sizes, "frame not grabbed properly") with one line
// after the report that names the source and what to try; with
// --camera-timeout the stall's line follows it as before.
TEST(Advice, ACameraSourceThatDidNotOpenIsNamedWithWhatToTry) {
  TempDir work;
  ASSERT_FALSE(work.path.empty());
  const std::string notVideo = work.file("notes.txt");
  std::ofstream(notVideo) << "no video here\n";
  const std::string advice = "huepilot: advice: camera ";
  const struct {
    std::vector<std::string> camera;
    std::string line;
  } cases[] = {
      {{"--camera", "/dev/huepilot-no-such-camera"},
       advice + "/dev/huepilot-no-such-camera did not open: /dev/huepilot-no-such-camera does not exist: v4l2-ctl "
                "--list-devices lists the cameras"},
      {{"--camera", "missing.avi"},
       advice + "missing.avi did not open: missing.avi (in " + work.path +
           "): No such file or directory: give the file's path, or --camera /dev/video0 for a camera"},
      {{"--camera", work.file("frames/%04d.png")},
       advice + work.file("frames/%04d.png") + " did not open: the sequence's first picture " +
           work.file("frames/0001.png") + ": No such file or directory: give the pattern's path, or --camera "
                                          "/dev/video0 for a camera"},
      {{"--camera", notVideo},
       advice + notVideo + " did not open: " + notVideo + " is there but OpenCV reads no video from it: convert it "
           "(ffmpeg -i " + notVideo + " clip.avi) or give an image sequence such as frames/%04d.png"},
  };
  const std::vector<std::string> report = {"camera opened", "frame width = 0", "frame height = 0", "fps = 0",
                                           "format = 0"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.camera.back());
    RunOptions options{work.path};
    options.environment = {{"HUEPILOT_ADVICE", "1"}};
    std::vector<std::string> args = c.camera;
    args.insert(args.end(), window.begin(), window.end());
    const RunResult run = runHuepilot(args, options);
    EXPECT_EQ(run.status, 255);
    // OpenCV's own complaints come first; the program's lines end the output.
    const std::vector<std::string> own = concat(concat(report, {c.line}), {"frame not grabbed properly"});
    const std::vector<std::string> err = lines(run.err);
    ASSERT_GE(err.size(), own.size()) << run.err;
    EXPECT_EQ(std::vector<std::string>(err.end() - static_cast<long>(own.size()), err.end()), own) << run.err;
  }

  RunOptions options{work.path};
  options.environment = {{"HUEPILOT_ADVICE", "1"}};
  const RunResult watched = runHuepilot(concat({"--camera-timeout", "1", "--camera", "/dev/huepilot-no-such-camera"},
                                               window),
                                        options);
  EXPECT_EQ(watched.status, 3);
  const std::vector<std::string> err = lines(watched.err);
  ASSERT_GE(err.size(), 2u);
  EXPECT_EQ(err[err.size() - 2], cases[0].line) << watched.err;
  EXPECT_EQ(err.back(), "camera: no frame for 1 s: stop command sent, ending with status 3");
}

// Under the boot service, whose unit closes the network (HUEPILOT_NETWORK=
// closed; the drop-in that opens it sets open), the options that need it
// are named with how to open it; the run goes on.
TEST(Advice, OptionsThatNeedTheNetworkOfAClosedServiceSaySoAndHowToOpenIt) {
  TempDir work;
  ASSERT_FALSE(work.path.empty());
  const std::string clip = writePngSequence(work.path, cv::Size(160, 120), std::vector<ClipFrame>(3));
  const std::string advice =
      "huepilot: advice: --serve, --mavlink udp: need the network, which the service closes: open it with sudo "
      "install -D -m 644 /usr/share/doc/huepilot/examples/huepilot-network.conf "
      "/etc/systemd/system/huepilot.service.d/network.conf, then sudo systemctl daemon-reload and sudo systemctl "
      "restart huepilot";
  const std::vector<std::string> args =
      concat({"--serve", "0", "--mavlink", "udp:127.0.0.1:9", "--camera", clip}, window);
  for (const char* network : {"closed", "open"}) {
    SCOPED_TRACE(network);
    RunOptions options{work.path};
    options.environment = {{"HUEPILOT_ADVICE", "1"}, {"HUEPILOT_NETWORK", network}};
    const RunResult run = runHuepilot(args, options);
    EXPECT_EQ(run.status, 255);
    const std::vector<std::string> err = lines(run.err);
    EXPECT_EQ(std::count(err.begin(), err.end(), advice), std::string(network) == "closed" ? 1 : 0) << run.err;
  }
  // Options that need no network say nothing of it.
  RunOptions options{work.path};
  options.environment = {{"HUEPILOT_ADVICE", "1"}, {"HUEPILOT_NETWORK", "closed"}};
  EXPECT_EQ(runHuepilot(concat({"--camera", clip}, window), options).err.find("need the network"), std::string::npos);
}

// A usage error is its line and where the options are told; the common
// slips get what to do between them, a line that huepilot takes.
TEST(Advice, AUsageErrorSaysWhatToDoForTheCommonSlips) {
  const char tryHelp[] = "Try 'huepilot --help' for more information.";
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> err;
  } cases[] = {
      {{"8,24,150,255,120,255", "0"},
       {"huepilot: expected 7 integers (hMin hMax sMin sMax vMin vMax debugMode), got 2",
        "huepilot: the seven values go apart, one argument each: huepilot 8 24 150 255 120 255 0", tryHelp}},
      {{"--stats", "1", "8 24 150 255 120 255"},
       {"huepilot: expected 7 integers (hMin hMax sMin sMax vMin vMax debugMode), got 1",
        "huepilot: the seven values go apart, one argument each: huepilot --stats 1 8 24 150 255 120 255 0",
        tryHelp}},
      {{"8", "24", "150", "255", "120", "255", "0", "--camera", "/dev/video0", "--stats", "1"},
       {"huepilot: --camera: options come before the seven integers",
        "huepilot: options go before the seven values: huepilot --camera /dev/video0 --stats 1 8 24 150 255 120 "
        "255 0",
        tryHelp}},
      // No slip that mends it: the line and the pointer to --help alone.
      {{"8", "24", "150", "255", "120"},
       {"huepilot: expected 7 integers (hMin hMax sMin sMax vMin vMax debugMode), got 5", tryHelp}},
      {{"8,24,150", "255", "120", "x", "0"}, {"huepilot: expected 7 integers (hMin hMax sMin sMax vMin vMax "
                                              "debugMode), got 5", tryHelp}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    TempDir work;
    RunOptions options{work.path};
    options.withSerial = false;
    const RunResult run = runHuepilot(c.args, options);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(lines(run.err), c.err);
  }
}

}  // namespace

// Command-line parsing: defaults, options, the seven integers and the
// problems that end the program with a usage error.
#include <termios.h>

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/huepilot/options.h"
#include "support/program_arguments.h"
#include "support/test_app_support.h"

namespace {

// huepilot's arguments.
struct Argv : ProgramArguments {
  // The list holds what a user would type after the program's name; the name itself goes to the
  // base class separately.
  explicit Argv(std::vector<std::string> args) : ProgramArguments("huepilot", std::move(args)) {}
};

// Parses a command line that must give a run, and says the problem if not.
testing::AssertionResult parsesToRun(Argv& argv, CommandLine& line) {
  // The problem text stays in this helper, and a failure carries it in its message. Callers
  // therefore wrap the call in ASSERT_TRUE and still see why the parser refused the line, while a
  // success leaves its settings in the caller's CommandLine.
  std::string problem;
  const ParseOutcome outcome = parseCommandLine(argv.argc(), argv.argv(), line, problem);
  if (outcome == parseRun) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "outcome " << outcome << " rather than a run: " << problem;
}

TEST(CommandLine, DefaultsAndOptions) {
  struct Case {
    std::vector<std::string> args;
    int cameraIndex;
    const char* cameraName;
    const char* serialPath;  // nullptr: the default device
    unsigned int baudCode;
  };
  // A whole number after --camera becomes the index and leaves the name empty. Other text becomes
  // the name and sets the index to -1, as "/dev/video2" does. Without --camera the index is 1. In
  // the fifth case "--" ends the options, and the seven integers start after it.
  const Case cases[] = {
      {{"1", "2", "3", "4", "5", "6", "7"}, 1, "", nullptr, B230400},
      {{"--camera", "0", "1", "2", "3", "4", "5", "6", "7"}, 0, "", nullptr, B230400},
      {{"--camera", "/dev/video2", "1", "2", "3", "4", "5", "6", "7"}, -1, "/dev/video2", nullptr, B230400},
      {{"--camera=frames/%04d.png", "--serial=/dev/pts/3", "--baud=9600", "1", "2", "3", "4", "5", "6", "7"},
       -1, "frames/%04d.png", "/dev/pts/3", B9600},
      {{"--serial", "/dev/ttyUSB0", "--baud", "115200", "--", "1", "2", "3", "4", "5", "6", "7"},
       1, "", "/dev/ttyUSB0", B115200},
      // Arguments after the seventh integer are ignored.
      {{"1", "2", "3", "4", "5", "6", "7", "8", "extra"}, 1, "", nullptr, B230400},
  };
  for (const Case& c : cases) {
    Argv argv(c.args);
    SCOPED_TRACE(testing::PrintToString(c.args));
    CommandLine line;
    ASSERT_TRUE(parsesToRun(argv, line));
    EXPECT_EQ(line.cameraIndex, c.cameraIndex);
    EXPECT_EQ(line.cameraName, c.cameraName);
    // A null path means that no --serial was given. Otherwise the text is compared with
    // EXPECT_STREQ, since EXPECT_EQ on two char pointers would compare their addresses.
    if (c.serialPath == nullptr) {
      EXPECT_EQ(line.serialPath, nullptr);
    } else {
      EXPECT_STREQ(line.serialPath, c.serialPath);
    }
    // baudCode holds the terminal code from termios.h and not the rate in bits per second.
    EXPECT_EQ(line.baudCode, c.baudCode);
    const ColourWindow& w = line.tracking.window;
    const unsigned int bounds[6] = {w.hMin, w.hMax, w.sMin, w.sMax, w.vMin, w.vMax};
    // The integers of every case start with 1 to 7 in order, so bound k must hold k + 1, for
    // example sMin, at k = 2, holds 3. A swap of two bounds would show.
    for (int k = 0; k < 6; ++k) {
      EXPECT_EQ(bounds[k], static_cast<unsigned int>(k + 1));
    }
    EXPECT_EQ(line.debugMode, 7);
  }
}

// A bound takes anything from -2147483648 to 4294967295 and keeps the low 32 bits as an unsigned
// number. So "-1" and "4294967295" both give 4294967295, and "-2147483648" gives 2147483648. A
// leading plus sign is accepted too.
TEST(CommandLine, IntegersKeepTheir32BitPattern) {
  Argv argv({"-1", "4294967295", "-2147483648", "+12", "0", "255", "-2147483648"});
  CommandLine line;
  ASSERT_TRUE(parsesToRun(argv, line));
  EXPECT_EQ(line.tracking.window.hMin, 4294967295u);  // -1 is a value, and no upper limit
  EXPECT_EQ(line.tracking.window.hMax, 4294967295u);
  EXPECT_EQ(line.tracking.window.sMin, 2147483648u);
  EXPECT_EQ(line.tracking.window.sMax, 12u);
  // debugMode is signed, so the text that became 2147483648 in sMin stays negative here. That is
  // also why 2147483648 is out of range for debugMode, though a bound would take it.
  EXPECT_EQ(line.debugMode, -2147483648);
}

// Checks the whole text of each problem, because a user has to learn from that one line which
// argument is wrong and what was found there.
TEST(CommandLine, ProblemsAreNamed) {
  struct Case {
    std::vector<std::string> args;
    const char* problem;
  };
  // In the third case the first "1" is the value of --camera, which leaves six integers. A number
  // too large even for 64 bits must still be called out of range and not "not an integer". A rate
  // of 0 is refused although termios has B0, since that code means hang up. An argument that
  // begins with two dashes is not taken as the value of --serial, so a forgotten value is noticed
  // at once. Control characters appear as a backslash, an x and two hex digits, such as \x0A for a
  // newline.
  const Case cases[] = {
      {{}, "expected 7 integers (hMin hMax sMin sMax vMin vMax debugMode), got 0"},
      {{"1", "2", "3", "4", "5", "6"}, "expected 7 integers (hMin hMax sMin sMax vMin vMax debugMode), got 6"},
      {{"--camera", "1", "1", "2", "3", "4", "5", "6"},
       "expected 7 integers (hMin hMax sMin sMax vMin vMax debugMode), got 6"},
      {{"1", "2", "x3", "4", "5", "6", "7"}, "sMin is not an integer: 'x3'"},
      {{"1", "2", "3", "4.5", "5", "6", "7"}, "sMax is not an integer: '4.5'"},
      {{"1", "2", "3", "4", "", "6", "7"}, "vMin is not an integer: ''"},
      {{"1", "2", "3", "4", "5", " 6", "7"}, "vMax is not an integer: ' 6'"},
      {{"4294967296", "2", "3", "4", "5", "6", "7"}, "hMin is outside the 32-bit range: '4294967296'"},
      {{"1", "-2147483649", "3", "4", "5", "6", "7"}, "hMax is outside the 32-bit range: '-2147483649'"},
      {{"1", "2", "3", "4", "5", "6", "2147483648"}, "debugMode is outside the 32-bit range: '2147483648'"},
      {{"1", "2", "3", "4", "5", "6", "99999999999999999999"},
       "debugMode is outside the 32-bit range: '99999999999999999999'"},
      {{"--baud", "12345", "1", "2", "3", "4", "5", "6", "7"},
       "--baud: the serial line has no speed of 12345 bits per second"},
      {{"--baud", "0", "1", "2", "3", "4", "5", "6", "7"},
       "--baud: the serial line has no speed of 0 bits per second"},
      {{"--baud", "fast", "1", "2", "3", "4", "5", "6", "7"}, "--baud: not a number of bits per second: 'fast'"},
      {{"--speed", "9600", "1", "2", "3", "4", "5", "6", "7"}, "unknown option --speed"},
      {{"--camera"}, "--camera needs a value"},
      {{"--camera=", "1", "2", "3", "4", "5", "6", "7"}, "--camera needs a value"},
      {{"--serial=", "1", "2", "3", "4", "5", "6", "7"}, "--serial needs a value"},
      {{"--serial", "--camera", "0", "1", "2", "3", "4", "5", "6", "7"},
       "--serial needs a value, not the option --camera"},
      {{"--help=yes", "1", "2", "3", "4", "5", "6", "7"}, "--help takes no value"},
      {{"--stop-on-exit=1", "1", "2", "3", "4", "5", "6", "7"}, "--stop-on-exit takes no value"},
      // The report stays on one line whatever the argument holds.
      {{"1", "2", "x\n3\r", "4", "5", "6", "7"}, "sMin is not an integer: 'x\\x0A3\\x0D'"},
      {{"--spe\x1b[2Jed", "1", "2", "3", "4", "5", "6", "7"}, "unknown option --spe\\x1B[2Jed"},
      {{"1", "2", "3", "4", "5", "6", "7", "--serial", "/dev/pts/1"},
       "--serial: options come before the seven integers"},
  };
  for (const Case& c : cases) {
    Argv argv(c.args);
    // The trace adds the arguments to any failure in this pass of the loop, which tells the cases
    // apart.
    SCOPED_TRACE(testing::PrintToString(c.args));
    // A new CommandLine and problem for each case keep the text of one case from passing for the
    // result of the next.
    CommandLine line;
    std::string problem;
    EXPECT_EQ(parseCommandLine(argv.argc(), argv.argv(), line, problem), parseError);
    EXPECT_EQ(problem, c.problem);
  }
}

// The four combinations show that neither option switches the other on. Both are plain flags, so
// in "--reopen-serial 1 2 ..." the 1 is the first integer and not a value of the flag.
TEST(CommandLine, LineFaultOptionsAreOffUnlessGiven) {
  struct Case {
    std::vector<std::string> args;
    bool reopenSerial, stopOnExit;
  };
  const Case cases[] = {
      {{"1", "2", "3", "4", "5", "6", "7"}, false, false},
      {{"--reopen-serial", "1", "2", "3", "4", "5", "6", "7"}, true, false},
      {{"--stop-on-exit", "--serial", "/dev/ttyUSB0", "1", "2", "3", "4", "5", "6", "7"}, false, true},
      {{"--stop-on-exit", "--reopen-serial", "1", "2", "3", "4", "5", "6", "7"}, true, true},
  };
  for (const Case& c : cases) {
    Argv argv(c.args);
    SCOPED_TRACE(testing::PrintToString(c.args));
    CommandLine line;
    ASSERT_TRUE(parsesToRun(argv, line));
    EXPECT_EQ(line.reopenSerial, c.reopenSerial);
    EXPECT_EQ(line.stopOnExit, c.stopOnExit);
  }
}

// "not" and "numbers" would be refused as integers, so reaching parseHelp shows that parsing stops
// at --help. Options in front of --version are still read: /dev/null is taken as the value of
// --serial. Neither line needs the seven integers.
TEST(CommandLine, HelpAndVersionWinOverEverythingAfterThem) {
  CommandLine line;
  std::string problem;
  Argv help({"--help", "not", "numbers"});
  EXPECT_EQ(parseCommandLine(help.argc(), help.argv(), line, problem), parseHelp);
  Argv version({"--serial", "/dev/null", "--version"});
  EXPECT_EQ(parseCommandLine(version.argc(), version.argv(), line, problem), parseVersion);
}

// Pins the values that a run gets when it gives none of these options. A change to one of them
// alters the behaviour of existing command lines, even where the new option itself works.
TEST(CommandLine, OptInSettingsDefaultToTheBehaviourWithoutThem) {
  Argv argv({"1", "2", "3", "4", "5", "6", "7"});
  CommandLine line;
  ASSERT_TRUE(parsesToRun(argv, line));
  EXPECT_FALSE(line.tracking.window.hueWrap);
  EXPECT_FALSE(line.areaGiven);
  EXPECT_EQ(line.tracking.minArea, 0u);
  EXPECT_EQ(line.tracking.maxArea, 1000000u);
  // The kind is kept apart from the point, so a default of 320, 240 can be told from the same
  // point given with --ref.
  EXPECT_EQ(line.tracking.referenceKind, referenceDefault);
  EXPECT_EQ(line.tracking.referencePoint.x, 320.0);
  EXPECT_EQ(line.tracking.referencePoint.y, 240.0);
  // CAP_ANY alone does not show whether --camera-api was given, because "any" leads to it as well.
  // The name tells them apart: empty here, "any" when it was asked for.
  EXPECT_EQ(line.capture.api, cv::CAP_ANY);
  EXPECT_EQ(line.capture.apiName, "");
  EXPECT_EQ(line.capture.width, 0);
  EXPECT_EQ(line.capture.height, 0);
  EXPECT_EQ(line.capture.fps, 0.0);
  EXPECT_EQ(line.capture.fourcc, "");
  EXPECT_TRUE(line.capture.controls.empty());
  EXPECT_EQ(line.statsInterval, 0.0);
  EXPECT_EQ(line.cameraTimeout, 0.0);
  EXPECT_FALSE(line.reopenCamera);
  std::ostringstream report;
  reportOptionSettings(report, line);
  // Settings left at their defaults add no line to the start-up report.
  EXPECT_EQ(report.str(), "");
}

TEST(CommandLine, OptInSettingsAsGiven) {
  // The value of --ref may begin with a single dash, as in -12.5,300. --camera-control can be
  // repeated, and each use adds one entry. In --camera-control=exposure=150 the first equals sign
  // ends the option's name and the second splits the control from its value. The hue bounds run
  // from 170 to 10, a window that passes through the end of the hue range and needs --hue-wrap.
  Argv argv({"--hue-wrap", "--min-area", "500", "--max-area=4294967295", "--ref", "-12.5,300", "--size", "1280x720",
             "--fps", "7.5", "--fourcc", "MJPG", "--camera-api", "v4l2", "--camera-control", "auto_exposure=1",
             "--camera-control=exposure=150", "--camera-control", "brightness=-0.5", "--stats", "2",
             "170", "10", "3", "4", "5", "6", "7"});
  CommandLine line;
  ASSERT_TRUE(parsesToRun(argv, line));
  EXPECT_TRUE(line.tracking.window.hueWrap);
  EXPECT_TRUE(line.areaGiven);
  EXPECT_EQ(line.tracking.minArea, 500u);
  EXPECT_EQ(line.tracking.maxArea, 4294967295u);
  EXPECT_EQ(line.tracking.referenceKind, referenceFixed);
  EXPECT_EQ(line.tracking.referencePoint.x, -12.5);
  EXPECT_EQ(line.tracking.referencePoint.y, 300.0);
  EXPECT_EQ(line.capture.width, 1280);
  EXPECT_EQ(line.capture.height, 720);
  EXPECT_EQ(line.capture.fps, 7.5);
  EXPECT_EQ(line.capture.fourcc, "MJPG");
  EXPECT_EQ(line.capture.api, cv::CAP_V4L2);
  EXPECT_EQ(line.capture.apiName, "v4l2");
  // The entries are indexed below, so a wrong count has to end the test here. They must keep the
  // order of the command line.
  ASSERT_EQ(line.capture.controls.size(), 3u);
  EXPECT_EQ(line.capture.controls[0].name, "auto_exposure");
  EXPECT_EQ(line.capture.controls[0].property, cv::CAP_PROP_AUTO_EXPOSURE);
  EXPECT_EQ(line.capture.controls[0].value, 1.0);
  EXPECT_EQ(line.capture.controls[1].property, cv::CAP_PROP_EXPOSURE);
  EXPECT_EQ(line.capture.controls[1].value, 150.0);
  EXPECT_EQ(line.capture.controls[2].property, cv::CAP_PROP_BRIGHTNESS);
  EXPECT_EQ(line.capture.controls[2].value, -0.5);
  EXPECT_EQ(line.statsInterval, 2.0);
  // The lower bound stays above the upper one: the parser neither swaps nor refuses them.
  EXPECT_EQ(line.tracking.window.hMin, 170u);
  std::ostringstream report;
  reportOptionSettings(report, line);
  // The size, frame rate, pixel format, camera API and controls given above have no line in this
  // report.
  EXPECT_EQ(report.str(), "hue wrap: on\nblob area: 500 to 4294967295\nreference point: -12.5, 300\nstats every 2 s\n");

  // Parses into the CommandLine that still holds the settings from above, to show that a parse
  // starts from the defaults. --min-area 0 repeats the default, yet giving it is enough to bring
  // the blob area line into the report, with the default maximum of 1000000.
  Argv centre({"--ref=center", "--min-area", "0", "--camera-api", "any", "1", "2", "3", "4", "5", "6", "7"});
  ASSERT_TRUE(parsesToRun(centre, line));
  EXPECT_EQ(line.tracking.referenceKind, referenceFrameCentre);
  EXPECT_FALSE(line.tracking.window.hueWrap) << "nothing left over from the last parse";
  EXPECT_EQ(line.capture.api, cv::CAP_ANY);
  EXPECT_EQ(line.capture.apiName, "any");
  EXPECT_TRUE(line.capture.controls.empty());
  // Empties the stream, which would otherwise still hold the previous report in front of the new
  // one.
  report.str("");
  reportOptionSettings(report, line);
  // The centre is known, and reported, once the first frame is.
  EXPECT_EQ(report.str(), "blob area: 0 to 1000000\n");

  // The watched camera, and a pipeline through GStreamer.
  Argv watched({"--camera", "videotestsrc ! appsink", "--camera-api", "gstreamer", "--camera-timeout", "2.5",
                "1", "2", "3", "4", "5", "6", "7"});
  ASSERT_TRUE(parsesToRun(watched, line));
  // The pipeline text is not a number, so it is handled like a device path: it becomes the name,
  // and the index is -1.
  EXPECT_EQ(line.cameraIndex, -1);
  EXPECT_EQ(line.cameraName, "videotestsrc ! appsink");
  EXPECT_EQ(line.capture.api, cv::CAP_GSTREAMER);
  EXPECT_EQ(line.capture.apiName, "gstreamer");
  EXPECT_EQ(line.cameraTimeout, 2.5);
  EXPECT_FALSE(line.reopenCamera);
  report.str("");
  reportOptionSettings(report, line);
  EXPECT_EQ(report.str(), "camera timeout 2.5 s\n");
  // --reopen-camera stands before the --camera-timeout it depends on. The dependency can therefore
  // be judged only after the options have been read, and not when the flag is met.
  Argv reopening({"--reopen-camera", "--camera-timeout=1", "1", "2", "3", "4", "5", "6", "7"});
  ASSERT_TRUE(parsesToRun(reopening, line));
  EXPECT_TRUE(line.reopenCamera);
  report.str("");
  reportOptionSettings(report, line);
  EXPECT_EQ(report.str(), "camera timeout 1 s, reopening\n");
}

TEST(CommandLine, BadOptInValuesAreNamed) {
  struct Case {
    std::vector<std::string> option;  // followed by the seven integers
    const char* problem;
  };
  // Besides malformed values, the table covers clashes between options. --min-area 1000001 alone
  // is refused because it is above the default maximum, so the two are compared even when one was
  // not given. Number formats are narrow: 1e6, 0x10 and .5 are refused, although a general number
  // reader such as strtod would take them. "0x480" is read as width 0 and height 480, not as a
  // hexadecimal number.
  const Case cases[] = {
      {{"--hue-wrap=yes"}, "--hue-wrap takes no value"},
      // Beyond a day the watch's deadline in microseconds overflowed: the
      // run ended at once as if the camera had stalled.
      {{"--camera-timeout", "86401"}, "--camera-timeout: more than a day (86400 seconds): '86401'"},
      {{"--camera-timeout", "99999999999999999999"},
       "--camera-timeout: more than a day (86400 seconds): '99999999999999999999'"},
      {{"--min-area", "-1"}, "--min-area: not a number of pixels from 0 to 4294967295: '-1'"},
      {{"--max-area", "4294967296"}, "--max-area: not a number of pixels from 0 to 4294967295: '4294967296'"},
      {{"--max-area", "1e6"}, "--max-area: not a number of pixels from 0 to 4294967295: '1e6'"},
      {{"--min-area", "500", "--max-area", "100"}, "--min-area 500 is above --max-area 100"},
      {{"--min-area", "1000001"}, "--min-area 1000001 is above --max-area 1000000"},
      {{"--ref", "centre"}, "--ref: not X,Y or center: 'centre'"},
      {{"--ref", "320"}, "--ref: not X,Y or center: '320'"},
      {{"--ref", "320,"}, "--ref: not X,Y or center: '320,'"},
      {{"--ref", "320,240,1"}, "--ref: not X,Y or center: '320,240,1'"},
      {{"--ref", "320, 240"}, "--ref: not X,Y or center: '320, 240'"},
      {{"--ref", "nan,1"}, "--ref: not X,Y or center: 'nan,1'"},
      {{"--size", "1280"}, "--size: not WIDTHxHEIGHT in pixels, such as 640x480: '1280'"},
      {{"--size", "0x480"}, "--size: not WIDTHxHEIGHT in pixels, such as 640x480: '0x480'"},
      {{"--size", "640x-480"}, "--size: not WIDTHxHEIGHT in pixels, such as 640x480: '640x-480'"},
      {{"--size", "640X480"}, "--size: not WIDTHxHEIGHT in pixels, such as 640x480: '640X480'"},
      {{"--size", "65536x480"}, "--size: not WIDTHxHEIGHT in pixels, such as 640x480: '65536x480'"},
      {{"--fps", "0"}, "--fps: not a positive number of frames per second: '0'"},
      {{"--fps", "fast"}, "--fps: not a positive number of frames per second: 'fast'"},
      {{"--fourcc", "MJPEG"}, "--fourcc: not four characters such as MJPG or YUYV: 'MJPEG'"},
      {{"--fourcc", "MJP"}, "--fourcc: not four characters such as MJPG or YUYV: 'MJP'"},
      // gstreamer became a backend of its own.
      {{"--camera-api", "ffmpeg"}, "--camera-api: not v4l2, gstreamer or any: 'ffmpeg'"},
      {{"--camera-api", "GStreamer"}, "--camera-api: not v4l2, gstreamer or any: 'GStreamer'"},
      {{"--camera-timeout", "0"}, "--camera-timeout: not a positive number of seconds: '0'"},
      {{"--camera-timeout", "soon"}, "--camera-timeout: not a positive number of seconds: 'soon'"},
      {{"--reopen-camera"}, "--reopen-camera needs --camera-timeout"},
      {{"--reopen-camera=1", "--camera-timeout", "2"}, "--reopen-camera takes no value"},
      {{"--serve-required"}, "--serve-required needs --serve"},
      {{"--camera-control", "focus=10"},
       "--camera-control: unknown control 'focus' (known: auto_exposure, exposure, auto_wb, wb_temperature, gain, "
       "brightness, contrast, saturation)"},
      {{"--camera-control", "exposure"}, "--camera-control: not NAME=VALUE with a number for VALUE: 'exposure'"},
      {{"--camera-control", "exposure="}, "--camera-control: not NAME=VALUE with a number for VALUE: 'exposure='"},
      {{"--camera-control", "exposure=0x10"},
       "--camera-control: not NAME=VALUE with a number for VALUE: 'exposure=0x10'"},
      {{"--camera-control", "gain=.5"}, "--camera-control: not NAME=VALUE with a number for VALUE: 'gain=.5'"},
      {{"--stats", "0"}, "--stats: not a positive number of seconds: '0'"},
      {{"--stats", "-1"}, "--stats: not a positive number of seconds: '-1'"},
      {{"--stats="}, "--stats needs a value"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.option;
    // Seven valid integers follow the option, so that the option is the one thing wrong with the
    // line. They go last because options must come before them.
    for (const char* integer : {"1", "2", "3", "4", "5", "6", "7"}) args.push_back(integer);
    Argv argv(args);
    SCOPED_TRACE(testing::PrintToString(args));
    CommandLine line;
    std::string problem;
    EXPECT_EQ(parseCommandLine(argv.argc(), argv.argv(), line, problem), parseError);
    EXPECT_EQ(problem, c.problem);
  }
}

// The rate has to match exactly: 230401 is not rounded to 230400. A result of 0 means that there
// is no such speed, and it cannot be confused with a usable code, because 0 is B0, the hang-up
// code.
TEST(CommandLine, BaudRatesMapToTerminalCodes) {
  EXPECT_EQ(baudCodeForRate(230400), static_cast<unsigned int>(B230400));
  EXPECT_EQ(baudCodeForRate(50), static_cast<unsigned int>(B50));
  EXPECT_EQ(baudCodeForRate(4000000), static_cast<unsigned int>(B4000000));
  EXPECT_EQ(baudCodeForRate(230401), 0u);
  EXPECT_EQ(baudCodeForRate(-9600), 0u);
}

// A serial link's PATH[:BAUD]: only digits after the last colon are a
// speed. The names udev gives a USB adapter by where it is plugged hold
// colons of their own (/dev/serial/by-path/...-usb-0:1.3:1.0-port0).
TEST(CommandLine, SerialLinkPathsKeepTheirOwnColons) {
  // The text after the last colon is "1.0-port0", which is not digits alone, so the whole string
  // is the path.
  const std::string byPath = "/dev/serial/by-path/platform-fd500000.pcie-pci-0000:01:00.0-usb-0:1.3:1.0-port0";
  struct Case {
    std::string given, path;
    long rate;  // 0: the link's default speed (115200 for the blocks, 57600 for MAVLink)
  };
  // With ":38400" added, the last colon is followed by digits alone: they become the rate, and the
  // colons before it stay in the path. The last case ends in ":1.0", where the dot keeps "1.0"
  // from being read as a speed.
  const Case cases[] = {
      {"/dev/ttyAMA0", "/dev/ttyAMA0", 0},
      {"/dev/ttyAMA0:9600", "/dev/ttyAMA0", 9600},
      {byPath, byPath, 0},
      {byPath + ":38400", byPath, 38400},
      {"/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0", "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0", 0},
  };
  for (const Case& c : cases) {
    // The same text goes through both options that take a serial link, since they must split it
    // alike and differ only in their default speed.
    Argv blocks({"--blocks-serial", c.given, "1", "2", "3", "4", "5", "6", "7"});
    CommandLine line;
    ASSERT_TRUE(parsesToRun(blocks, line)) << c.given;
    EXPECT_EQ(line.links.blocks.uart.path, c.path) << c.given;
    EXPECT_EQ(line.links.blocks.uart.baudRate, c.rate == 0 ? 115200 : c.rate) << c.given;
    // The "serial:" in front brings a colon of its own, which has to come off before the last
    // colon is looked for. Otherwise "serial:/dev/ttyAMA0" would not give the bare path expected
    // below.
    Argv mavlink({"--mavlink", "serial:" + c.given, "1", "2", "3", "4", "5", "6", "7"});
    CommandLine viaMavlink;
    ASSERT_TRUE(parsesToRun(mavlink, viaMavlink)) << c.given;
    EXPECT_EQ(viaMavlink.links.mavlink.serial.path, c.path) << c.given;
    EXPECT_EQ(viaMavlink.links.mavlink.serial.baudRate, c.rate == 0 ? 57600 : c.rate) << c.given;
  }
}

TEST(CommandLine, RewindTakesSecondsAndItsOptionsNeedIt) {
  struct Case {
    std::vector<std::string> options;
    double seconds;
    std::string dir;
    bool onExit;
    unsigned int megabytes;
  };
  // Zero seconds means that rewind is off, which is unambiguous because --rewind 0 is refused. The
  // memory limit reads 256 even then. The last case gives a fraction of a second and mixes both
  // ways to write a value.
  const Case runs[] = {
      {{}, 0, "", false, 256},
      {{"--rewind", "60"}, 60, "", false, 256},
      {{"--rewind=0.5", "--rewind-dir", "/var/lib/huepilot", "--rewind-on-exit", "--rewind-memory", "100"}, 0.5,
       "/var/lib/huepilot", true, 100},
  };
  for (const Case& c : runs) {
    // The integers are joined on after the options, as the parser refuses options that follow
    // them.
    Argv argv(concat(c.options, {"1", "2", "3", "4", "5", "6", "7"}));
    SCOPED_TRACE(testing::PrintToString(c.options));
    CommandLine line;
    ASSERT_TRUE(parsesToRun(argv, line));
    EXPECT_EQ(line.rewindSeconds, c.seconds);
    EXPECT_EQ(line.rewindDir, c.dir);
    EXPECT_EQ(line.rewindOnExit, c.onExit);
    EXPECT_EQ(line.rewindMegabytes, c.megabytes);
  }
  struct Refused {
    std::vector<std::string> options;
    const char* problem;
  };
  // Memory and saves are tried just outside both ends of their ranges: 0 and 4001 for 1 to 4000, 0
  // and 1001 for 1 to 1000. The directory, exit and memory options share one message when --rewind
  // is absent, and whichever of them is given brings it up, while --rewind-keep has a message of
  // its own.
  const Refused refused[] = {
      {{"--rewind", "0"}, "--rewind: not a positive number of seconds: '0'"},
      {{"--rewind", "1e3"}, "--rewind: not a positive number of seconds: '1e3'"},
      {{"--rewind", "60", "--rewind-memory", "0"}, "--rewind-memory: not a number of megabytes from 1 to 4000: '0'"},
      {{"--rewind", "60", "--rewind-memory", "4001"},
       "--rewind-memory: not a number of megabytes from 1 to 4000: '4001'"},
      {{"--rewind-dir", "/tmp"}, "--rewind-dir, --rewind-on-exit and --rewind-memory need --rewind"},
      {{"--rewind-on-exit"}, "--rewind-dir, --rewind-on-exit and --rewind-memory need --rewind"},
      {{"--rewind-memory", "10"}, "--rewind-dir, --rewind-on-exit and --rewind-memory need --rewind"},
      {{"--rewind-keep", "3"}, "--rewind-keep needs --rewind"},
      {{"--rewind", "60", "--rewind-keep", "0"}, "--rewind-keep: not a number of saves from 1 to 1000: '0'"},
      {{"--rewind", "60", "--rewind-keep", "1001"}, "--rewind-keep: not a number of saves from 1 to 1000: '1001'"},
  };
  for (const Refused& c : refused) {
    Argv argv(concat(c.options, {"1", "2", "3", "4", "5", "6", "7"}));
    SCOPED_TRACE(testing::PrintToString(c.options));
    CommandLine line;
    std::string problem;
    EXPECT_EQ(parseCommandLine(argv.argc(), argv.argv(), line, problem), parseError);
    EXPECT_EQ(problem, c.problem);
  }
}

}  // namespace

namespace {

TEST(CommandLine, DriveOptions) {
  // One CommandLine serves the whole test. This works because a parse that gives a run leaves
  // nothing over from the one before, so driveFollow or a gain set earlier does not leak into a
  // later check.
  CommandLine line;
  Argv plain({"1", "2", "3", "4", "5", "6", "7"});
  ASSERT_TRUE(parsesToRun(plain, line));
  EXPECT_FALSE(line.driveFollow);
  EXPECT_EQ(line.every, 6) << "one frame in six, as without the option";
  EXPECT_EQ(line.follow.hold, 0) << "coasting for --hold's frames, none without it";
  EXPECT_TRUE(line.follow.speedGainsFollowPace) << "the default speed gains follow the loop's pace";
  // Either gain alone is enough to stop both from following the loop's pace, so the loop tries
  // them one at a time.
  for (const char* gain : {"--speed-gain", "--speed-damping"}) {
    Argv given({"--drive", "follow", gain, "500", "1", "2", "3", "4", "5", "6", "7"});
    ASSERT_TRUE(parsesToRun(given, line));
    EXPECT_FALSE(line.follow.speedGainsFollowPace) << gain << ": a gain given is used as it is";
  }

  // No two of the numbers given to these options are alike, so a value stored in the wrong field
  // would show in the checks below.
  Argv follow({"--drive", "follow", "--every", "1", "--hold", "5", "--follow-width", "106", "--hfov=70",
               "--max-speed", "200", "--min-command", "30", "--slew", "50", "--speed-gain", "250", "--speed-damping",
               "20", "--turn-gain", "2.5", "--turn-damping", "0.5", "--seek-seconds", "3", "1", "2", "3", "4", "5",
               "6", "7"});
  ASSERT_TRUE(parsesToRun(follow, line));
  EXPECT_TRUE(line.driveFollow);
  EXPECT_EQ(line.every, 1);
  const FollowSettings& f = line.follow;
  EXPECT_EQ(f.hold, 5);
  EXPECT_EQ(f.followWidth, 106.0);
  EXPECT_EQ(f.hfovDegrees, 70.0);
  EXPECT_EQ(f.maxSpeed, 200);
  EXPECT_EQ(f.minCommand, 30);
  EXPECT_EQ(f.slewPerFrame, 50);
  EXPECT_EQ(f.speedGain, 250.0);
  EXPECT_EQ(f.speedDamping, 20.0);
  EXPECT_EQ(f.turnGain, 2.5);
  EXPECT_EQ(f.turnDamping, 0.5);
  EXPECT_EQ(f.seekSeconds, 3.0);
  std::ostringstream report;
  reportOptionSettings(report, line);
  // The slew limit, the gains and the seek time were given as well but have no part in the report.
  EXPECT_EQ(report.str(),
            "hold: 5 frames\nprocessing one frame in 1\n"
            "drive: follow, box width 106 px, field of view 70 degrees, wheel values 30 to 200\n");

  struct Case {
    std::vector<std::string> args;
    const char* problem;
  };
  // 231 is one above the highest speed, and 180 is itself refused, because the view must stay
  // below it: at 180 degrees half the angle is 90, where the tangent has no finite value. 40 and
  // 30 are each in range but clash with one another. --follow-width without --drive follow brings
  // up one message that names the whole group of follow options.
  const Case cases[] = {
      {{"--drive", "chase"}, "--drive: not turn or follow: 'chase'"},
      {{"--every", "0"}, "--every: not a whole number from 1 to 1000: '0'"},
      {{"--drive", "follow", "--max-speed", "231"}, "--max-speed: not a whole number from 1 to 230: '231'"},
      {{"--drive", "follow", "--hfov", "180"}, "--hfov: not a field of view below 180 degrees: '180'"},
      {{"--drive", "follow", "--follow-width", "0"}, "--follow-width: not a positive number of pixels: '0'"},
      {{"--drive", "follow", "--max-speed", "30", "--min-command", "40"}, "--min-command 40 is above --max-speed 30"},
      {{"--every", "1", "--rewind", "10"},
       "--rewind needs the usual one frame in 6: its replay folder is laid out for it, not for --every 1"},
      {{"--follow-width", "80"},
       "--follow-width, --max-speed, --min-command, --slew, the gains and --seek-seconds need --drive "
       "follow"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    for (const char* value : {"1", "2", "3", "4", "5", "6", "7"}) args.push_back(value);
    Argv argv(args);
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::string problem;
    // After a refusal just the outcome and the problem are looked at, so it does not matter here
    // what the shared CommandLine holds.
    EXPECT_EQ(parseCommandLine(argv.argc(), argv.argv(), line, problem), parseError);
    EXPECT_EQ(problem, c.problem);
  }
}

}  // namespace

// Command-line parsing: defaults, options, the seven integers and the
// problems that end the program with a usage error.
#include <termios.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "options.h"

namespace {

// argv as the program receives it: mutable strings after a program name.
struct Argv {
  // The pointers are taken only after the program name is in place, since inserting it moves the
  // strings. They lead into this object's own storage, so storage must not be changed or the
  // object copied afterwards.
  explicit Argv(std::vector<std::string> args) : storage(std::move(args)) {
    storage.insert(storage.begin(), "huepilot");
    for (std::string& arg : storage) {
      pointers.push_back(&arg[0]);
    }
    // The closing null matches what main receives; argc() does not count it.
    pointers.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(storage.size()); }
  char** argv() { return pointers.data(); }

  std::vector<std::string> storage;
  std::vector<char*> pointers;
};

// Each row must end in the integers 1 to 7, with anything extra after them, because the loop
// checks bounds 1 to 6 and debug mode 7 for all rows alike.
TEST(CommandLine, DefaultsAndOptions) {
  struct Case {
    std::vector<std::string> args;
    // A numeric camera value sets the index and leaves the name empty; any other value sets the
    // name and makes the index -1. Without the option the index is 1.
    int cameraIndex;
    const char* cameraName;
    const char* serialPath;  // nullptr: the default device
    unsigned int baudCode;
  };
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
    std::string problem;
    ASSERT_EQ(parseCommandLine(argv.argc(), argv.argv(), line, problem), parseRun) << problem;
    EXPECT_EQ(line.cameraIndex, c.cameraIndex);
    EXPECT_EQ(line.cameraName, c.cameraName);
    if (c.serialPath == nullptr) {
      EXPECT_EQ(line.serialPath, nullptr);
    } else {
      // Compares the text; EXPECT_EQ on two char pointers would compare addresses.
      EXPECT_STREQ(line.serialPath, c.serialPath);
    }
    EXPECT_EQ(line.baudCode, c.baudCode);
    for (int k = 0; k < 6; ++k) {
      EXPECT_EQ(line.bounds[k], static_cast<unsigned int>(k + 1));
    }
    EXPECT_EQ(line.debugMode, 7);
  }
}

// The bounds accept signed and unsigned spellings of the same 32 bits: -1 and 4294967295 both give
// 4294967295, and -2147483648 gives 2147483648. The debug mode stays signed, so the same text
// remains negative there. The leading -1 also shows that a minus sign before digits does not make
// an argument an option.
TEST(CommandLine, IntegersKeepTheir32BitPattern) {
  Argv argv({"-1", "4294967295", "-2147483648", "+12", "0", "255", "-2147483648"});
  CommandLine line;
  std::string problem;
  ASSERT_EQ(parseCommandLine(argv.argc(), argv.argv(), line, problem), parseRun) << problem;
  EXPECT_EQ(line.bounds[0], 4294967295u);  // -1 is a value, and no upper limit
  EXPECT_EQ(line.bounds[1], 4294967295u);
  EXPECT_EQ(line.bounds[2], 2147483648u);
  EXPECT_EQ(line.bounds[3], 12u);
  EXPECT_EQ(line.debugMode, -2147483648);
}

// The whole message is compared, so any change to the parser's wording has to be made here too.
TEST(CommandLine, ProblemsAreNamed) {
  struct Case {
    std::vector<std::string> args;
    const char* problem;
  };
  // The range cases sit one step past the limits: 4294967296 and -2147483649 for the bounds, but
  // already 2147483648 for the signed debug mode, a value the bounds would take. In the row with
  // --camera and six further numbers, the first 1 is used up as the option's value, which leaves
  // six integers. An option's name is not taken as another's value, hence the separate message for
  // --serial followed by --camera.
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
      {{"1", "2", "3", "4", "5", "6", "7", "--serial", "/dev/pts/1"},
       "--serial: options come before the seven integers"},
  };
  for (const Case& c : cases) {
    Argv argv(c.args);
    SCOPED_TRACE(testing::PrintToString(c.args));
    CommandLine line;
    std::string problem;
    EXPECT_EQ(parseCommandLine(argv.argc(), argv.argv(), line, problem), parseError);
    EXPECT_EQ(problem, c.problem);
  }
}

// Parsing stops at either option, so the words after --help are not checked as integers, and
// --version needs none. An option before it, such as --serial here, is still read with its value.
TEST(CommandLine, HelpAndVersionWinOverEverythingAfterThem) {
  CommandLine line;
  std::string problem;
  Argv help({"--help", "not", "numbers"});
  EXPECT_EQ(parseCommandLine(help.argc(), help.argv(), line, problem), parseHelp);
  Argv version({"--serial", "/dev/null", "--version"});
  EXPECT_EQ(parseCommandLine(version.argc(), version.argv(), line, problem), parseVersion);
}

// A result of 0 means the rate has no code. Only exact rates match: 230401 is not rounded down to
// 230400, and a negative rate is refused as well. The codes are the terminal constants, which need
// not equal the rates themselves, so the expected values are written with the B names.
TEST(CommandLine, BaudRatesMapToTerminalCodes) {
  EXPECT_EQ(baudCodeForRate(230400), static_cast<unsigned int>(B230400));
  EXPECT_EQ(baudCodeForRate(50), static_cast<unsigned int>(B50));
  EXPECT_EQ(baudCodeForRate(4000000), static_cast<unsigned int>(B4000000));
  EXPECT_EQ(baudCodeForRate(230401), 0u);
  EXPECT_EQ(baudCodeForRate(-9600), 0u);
}

}  // namespace

// The tuning server's settings and texts: where it listens, its access
// token, the boot settings file it hands out, its JSON; huepilot-tune's
// --serve usage errors.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

#include <opencv2/imgcodecs.hpp>

#include "tuning/page/access_token.h"
#include "tuning/page/boot_environment.h"
#include "support/systemd_unit.h"
#include "tuning/page/json_text.h"
#include "common/serve_address.h"
#include "support/test_app_support.h"

namespace {

// Checks the parts of the tuning server that need no browser, and how huepilot-tune --serve ends
// when it cannot start. Several tests walk a table and compare each result with its row, so a new
// case is usually a new row. The boot settings make a round trip: the file text is written, then
// parsed into names and values again. The last two tests run the command line and read its exit
// status and error lines.
struct AddressCase {
  const char* text;
  bool valid;
  const char* address;
  int port;
};

const AddressCase addressCases[] = {
    {"8080", true, "127.0.0.1", 8080},
    {"0", true, "127.0.0.1", 0},
    {"65535", true, "127.0.0.1", 65535},
    {"0.0.0.0:8080", true, "0.0.0.0", 8080},
    {"192.0.2.7:80", true, "192.0.2.7", 80},
    {"localhost:1", true, "localhost", 1},
    {"[::1]:8080", true, "::1", 8080},
    {"65536", false, "", 0},
    {"99999999999", false, "", 0},
    {"-1", false, "", 0},
    {"", false, "", 0},
    {"0.0.0.0:", false, "", 0},
    {":8080", false, "", 0},
    {"8080x", false, "", 0},
    {"[::1]8080", false, "", 0},
    {"[]:8080", false, "", 0},
};

TEST(ServeAddress, SplitsAddressAndPortAndRefusesTheRest) {
  for (const AddressCase& c : addressCases) {
    SCOPED_TRACE(c.text);
    std::string address, problem;
    int port = -1;
    ASSERT_EQ(parseServeAddress(c.text, address, port, problem), c.valid);
    if (c.valid) {
      EXPECT_EQ(address, c.address);
      EXPECT_EQ(port, c.port);
    } else {
      // A refused text is judged by the start of its message alone, so the empty address and port
      // 0 in those rows are not compared.
      EXPECT_EQ(problem.rfind("--serve: ", 0), 0u) << problem;
    }
  }
}

TEST(AccessToken, IsThirtyTwoHexDigitsAndNewEachTime) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string token = newAccessToken();
    ASSERT_EQ(token.size(), 32u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
    seen.insert(token);
  }
  // The set drops duplicates, so it holds 50 entries only if no token came twice.
  EXPECT_EQ(seen.size(), 50u);
}

TEST(AccessToken, MatchesOnlyTheWholeToken) {
  const std::string token = "0123456789abcdef0123456789abcdef";
  struct Case {
    std::string given;
    // Each near miss has one thing wrong: the length, the first digit, the last digit or the case
    // of the letters. The last row is 16 characters, a zero byte and the 15 characters from index
    // 17, again 32 long, so a length check alone would not refuse it.
    bool matches;
  } cases[] = {
      {token, true},
      {"", false},
      {token.substr(0, 31), false},
      {token + "0", false},
      {"1123456789abcdef0123456789abcdef", false},
      {"0123456789abcdef0123456789abcdee", false},
      {"0123456789ABCDEF0123456789ABCDEF", false},
      {std::string(token.c_str(), 16) + std::string(1, '\0') + token.substr(17), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tokenMatches(c.given, token), c.matches) << c.given;
  }
  EXPECT_FALSE(tokenMatches("", "")) << "an empty token admits no one";
}

// The file's assignments as systemd reads them (EnvironmentFile=).
Variables bootVariables(const BootSettings& settings) {
  Variables variables;
  std::string problem;
  // EXPECT and not ASSERT, because a failed ASSERT returns without a value and this function must
  // return one.
  EXPECT_TRUE(parseEnvironmentFile(bootEnvironmentFile(settings), variables, problem)) << problem;
  return variables;
}

TEST(BootEnvironment, WritesEveryValueTheServiceReads) {
  BootSettings settings;
  settings.camera = "/dev/video0";
  settings.serial = "/dev/ttyUSB0";
  settings.window = {8, 24, 150, 255, 120, 255};
  settings.debugMode = 1;
  settings.options = "--stats 60";
  settings.baud = 115200;
  EXPECT_EQ(bootVariables(settings), (Variables{{"HUEPILOT_CAMERA", "/dev/video0"},
                                                {"HUEPILOT_SERIAL", "/dev/ttyUSB0"},
                                                {"HUEPILOT_BAUD", "115200"},
                                                {"HUEPILOT_HMIN", "8"},
                                                {"HUEPILOT_HMAX", "24"},
                                                {"HUEPILOT_SMIN", "150"},
                                                {"HUEPILOT_SMAX", "255"},
                                                {"HUEPILOT_VMIN", "120"},
                                                {"HUEPILOT_VMAX", "255"},
                                                {"HUEPILOT_DEBUG", "1"},
                                                {"HUEPILOT_OPTIONS", "--stats 60"}}));
  // Parsing takes the quotes off, so only the raw text can show that they were written.
  const std::string text = bootEnvironmentFile(settings);
  EXPECT_NE(text.find("HUEPILOT_CAMERA=\"/dev/video0\"\n"), std::string::npos) << "in double quotes: " << text;
}

TEST(BootEnvironment, AWrappingHueWindowAddsHuepilotsOption) {
  BootSettings settings;
  // The lower hue bound is above the upper one: the window runs from 170 to the top of the scale
  // and on from 0 to 10. The final true turns the wrapping on.
  settings.window = {170, 10, 150, 255, 100, 255, true};
  Variables variables = bootVariables(settings);
  EXPECT_EQ(variables["HUEPILOT_HMIN"], "170");
  EXPECT_EQ(variables["HUEPILOT_HMAX"], "10");
  EXPECT_EQ(variables["HUEPILOT_OPTIONS"], "--hue-wrap");
  settings.options = "--baud 115200";
  EXPECT_EQ(bootVariables(settings)["HUEPILOT_OPTIONS"], "--hue-wrap --baud 115200");
}

TEST(BootEnvironment, AllowsOnlyValuesThatSurviveTheQuotes) {
  // The rows allow spaces and printable ASCII, but not quotes, the backslash, the dollar sign or
  // the backtick. Control characters, DEL and bytes above 0x7f are refused too.
  const struct {
    const char* text;
    bool allowed;
  } cases[] = {
      {"", true},          {"/dev/video0", true}, {"frames/%04d.png", true}, {"--baud 115200", true},
      {"a\"b", false},     {"a\\b", false},       {"$HOME", false},          {"`id`", false},
      {"it's", false},     {"a\nb", false},       {"tab\there", false},      {"\x7f", false},
      {"caf\xc3\xa9", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bootValueAllowed(c.text), c.allowed) << c.text;
  }
}

TEST(JsonText, StringsAreEscapedAndAlwaysValidUtf8) {
  const struct {
    std::string text;
    const char* json;
  } cases[] = {
      {"", "\"\""},
      {"D,92,-92", "\"D,92,-92\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"line\nend\t\x01\x7f", "\"line\\u000aend\\u0009\\u0001\\u007f\""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xa5", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xa5\""},
      {"clip\xff", "\"clip\\ufffd\""},
      {"\xc3", "\"\\ufffd\""},                      // cut short
      {"\xc0\xaf", "\"\\ufffd\\ufffd\""},          // overlong '/'
      {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},  // a surrogate
      {"\xf4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},  // above U+10FFFF
  };
  for (const auto& c : cases) {
    EXPECT_EQ(jsonString(c.text), c.json) << c.text;
  }
  EXPECT_EQ(jsonObject({{"a", jsonInteger(-3)}, {"b", jsonArray({jsonBool(true), jsonNumber(15.78298)})}}),
            "{\"a\":-3,\"b\":[true,15.783]}");
  // JSON has no way to write NaN, so it becomes 0 and the text can still be parsed.
  EXPECT_EQ(jsonNumber(std::nan("")), "0");
}

TEST(TuneServeOption, RefusesBadAddressesAndOtherTasks) {
  // The first two rows fail on the address: 70000 is above 65535, and no port follows the colon.
  // The next three pair a good port with an option for another task, and the last names nothing to
  // serve.
  const std::vector<std::vector<std::string>> cases = {
      {"--serve", "70000", "picture.png"},
      {"--serve", "host:", "picture.png"},
      {"--serve", "8080", "--rect", "1,1,2,2", "picture.png"},
      {"--serve", "8080", "--at", "1,1", "picture.png"},
      {"--serve", "8080", "--camera", "clip.avi", "--frame", "3"},
      {"--serve", "8080"},
  };
  for (const auto& args : cases) {
    const RunResult run = runTune(args);
    SCOPED_TRACE(run.err);
    EXPECT_EQ(run.status, 2);
    ASSERT_EQ(lines(run.err).size(), 2u);
    EXPECT_EQ(lines(run.err)[1], "Try 'huepilot-tune --help' for more information.");
  }
}

TEST(TuneServeOption, ASourceWithoutFramesOrAnAddressInUseEndsWithStatusOne) {
  TempDir dir;
  // Port 0 asks the system for a free port, so the missing picture is the only reason to fail.
  const RunResult missing = runTune({"--serve", "127.0.0.1:0", dir.file("missing.png")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(lines(missing.err).size(), 1u) << missing.err;
  EXPECT_EQ(missing.out, "");

  const std::string picture = dir.file("picture.png");
  // This picture can be read, which leaves the address as the second run's only obstacle.
  cv::imwrite(picture, drawFrame(cv::Size(64, 48), ClipFrame()));
  ServedPage first;
  ASSERT_TRUE(startTuningServer({picture}, first)) << first.err;
  const RunResult second = runTune({"--serve", "127.0.0.1:" + std::to_string(first.port), picture});
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(lines(second.err), std::vector<std::string>{"huepilot-tune: cannot listen on 127.0.0.1:" +
                                                        std::to_string(first.port)});
}

}  // namespace

// The boot service as systemd starts it: the unit's ExecStart= expanded from
// its own defaults and the settings file (the packaged one, or one the
// tuning page hands out), down to the argument vector huepilot receives and
// what huepilot reads from it.
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/huepilot/options.h"
#include "tuning/page/boot_environment.h"
#include "support/file_contents.h"
#include "support/program_arguments.h"
#include "support/systemd_unit.h"
#include "support/temp_dir.h"

namespace {

using Words = std::vector<std::string>;

std::string sourceFile(const std::string& relative) { return readFile(std::string(HUEPILOT_SOURCE_DIR) + "/" + relative); }

Words expandedService(const std::string& unit, const std::string* environmentFile) {
  Words argv;
  std::string problem;
  EXPECT_TRUE(serviceArguments(unit, environmentFile, argv, problem)) << problem;
  return argv;
}

// The expander on the examples of systemd.service(5) "Command lines" and
// systemd.exec(5) Environment=, with the results those pages give.
TEST(SystemdRules, TheDocumentedExamplesExpandAsDocumented) {
  EXPECT_EQ(expandedService("[Service]\nEnvironment=\"ONE=one\" 'TWO=two two'\nExecStart=echo $ONE $TWO ${TWO}\n",
                            nullptr),
            (Words{"echo", "one", "two", "two", "two two"}));
  const std::string second = "[Service]\nEnvironment=ONE='one' \"TWO='two two' too\" THREE=\n";
  EXPECT_EQ(expandedService(second + "ExecStart=/bin/echo ${ONE} ${TWO} ${THREE}\n", nullptr),
            (Words{"/bin/echo", "'one'", "'two two' too", ""}));
  EXPECT_EQ(expandedService(second + "ExecStart=/bin/echo $ONE $TWO $THREE\n", nullptr),
            (Words{"/bin/echo", "one", "two two", "too"}));
  EXPECT_EQ(expandedService("[Service]\nEnvironment=\"VAR1=word1 word2\" VAR2=word3 \"VAR3=$word 5 6\"\n"
                            "ExecStart=/bin/echo ${VAR1} ${VAR2} ${VAR3} $$HOME\n",
                            nullptr),
            (Words{"/bin/echo", "word1 word2", "word3", "$word 5 6", "$HOME"}));
}

// EnvironmentFile= as systemd.exec(5) describes it.
TEST(SystemdRules, TheEnvironmentFileIsReadAsDocumented) {
  const std::string file =
      "# a comment\n"
      "; another\n"
      "a line without an equals sign\n"
      "\n"
      "PLAIN=  one  two  \n"
      "ESCAPED=a\\\\b\\ \n"
      "INNER=it\"s\n"
      "CONTINUED=one\\\ntwo\n"
      "SINGLE= 'a \"$x\" \\n\nnext line'  \n"
      "DOUBLE=\"a \\\"b\\\" \\$c \\q \\\nd\"\n"
      "EMPTY=\n"
      "PLAIN=again\n";
  Variables variables;
  std::string problem;
  ASSERT_TRUE(parseEnvironmentFile(file, variables, problem)) << problem;
  EXPECT_EQ(variables, (Variables{{"PLAIN", "again"},
                                  {"ESCAPED", "a\\b "},
                                  {"INNER", "it\"s"},
                                  {"CONTINUED", "onetwo"},
                                  {"SINGLE", "a \"$x\" \\n\nnext line"},
                                  {"DOUBLE", "a \"b\" $c \\q d"},
                                  {"EMPTY", ""}}));
}

// Every settings file of the format starts huepilot on its values, whatever
// they hold: a plain and a wrapped window, a camera with spaces, the
// package's device names; and without a file, the unit's own defaults are
// the package's.
TEST(BootService, StartsHuepilotOnTheSettingsFile) {
  const std::string unit = sourceFile("packaging/huepilot.service");
  ASSERT_FALSE(unit.empty());
  bool readsTheSettings = false;
  for (const auto& setting : unitSection(unit, "Service")) {
    if (setting.first == "EnvironmentFile") readsTheSettings = setting.second == "-/etc/default/huepilot";
  }
  EXPECT_TRUE(readsTheSettings) << "the unit reads /etc/default/huepilot, if it is there";

  BootSettings plain;
  plain.camera = "/dev/video0";
  plain.serial = "/dev/ttyUSB0";
  plain.window = {50, 70, 100, 255, 100, 255, false};
  plain.debugMode = 1;
  plain.options = "--stats 60";
  BootSettings wrapped;
  wrapped.camera = "1";
  wrapped.serial = "/dev/ttyACM0";
  wrapped.window = {170, 10, 150, 255, 100, 255, true};
  BootSettings pipeline;
  pipeline.camera = "v4l2src device=/dev/video0 ! videoconvert ! appsink";
  pipeline.options = "--camera-api any --min-area 400";
  const BootSettings packaged;
  const Words packagedArguments = {"/usr/bin/huepilot", "--stop-on-exit", "--settings-file", "/var/lib/huepilot/kept-settings", "--camera", "/dev/huepilot-camera",
                                   "--serial", "/dev/huepilot-serial", "--baud", "230400",
                                   "8", "24", "150", "255", "120", "255", "0"};
  const struct Case {
    const char* name;
    BootSettings settings;
    Words arguments;
  } cases[] = {
      {"plain window",
       plain,
       {"/usr/bin/huepilot", "--stop-on-exit", "--settings-file", "/var/lib/huepilot/kept-settings", "--camera", "/dev/video0", "--serial", "/dev/ttyUSB0", "--baud",
        "230400", "--stats", "60", "50", "70", "100", "255", "100", "255", "1"}},
      {"wrapped window",
       wrapped,
       {"/usr/bin/huepilot", "--stop-on-exit", "--settings-file", "/var/lib/huepilot/kept-settings", "--camera", "1", "--serial", "/dev/ttyACM0", "--baud", "230400",
        "--hue-wrap", "170", "10", "150", "255", "100", "255", "0"}},
      {"GStreamer pipeline",
       pipeline,
       {"/usr/bin/huepilot", "--stop-on-exit", "--settings-file", "/var/lib/huepilot/kept-settings", "--camera", "v4l2src device=/dev/video0 ! videoconvert ! appsink",
        "--serial", "/dev/huepilot-serial", "--baud", "230400", "--camera-api", "any", "--min-area", "400", "8", "24",
        "150", "255", "120", "255", "0"}},
      {"package defaults", packaged, packagedArguments},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = bootEnvironmentFile(c.settings);
    const Words argv = expandedService(unit, &file);
    EXPECT_EQ(argv, c.arguments) << file;
    if (argv.empty()) continue;
    // And huepilot reads the settings back from them.
    ProgramArguments args(argv[0].c_str(), Words(argv.begin() + 1, argv.end()));
    CommandLine line;
    std::string problem;
    ASSERT_EQ(parseCommandLine(args.argc(), args.argv(), line, problem), parseRun) << problem;
    const ColourWindow& w = c.settings.window;
    const ColourWindow& read = line.tracking.window;
    EXPECT_EQ((std::vector<unsigned int>{read.hMin, read.hMax, read.sMin, read.sMax, read.vMin, read.vMax}),
              (std::vector<unsigned int>{w.hMin, w.hMax, w.sMin, w.sMax, w.vMin, w.vMax}));
    EXPECT_EQ(read.hueWrap, w.hueWrap);
    EXPECT_EQ(line.cameraIndex >= 0 ? std::to_string(line.cameraIndex) : line.cameraName, c.settings.camera);
    EXPECT_EQ(std::string(line.serialPath), c.settings.serial);
    EXPECT_EQ(line.debugMode, c.settings.debugMode);
    EXPECT_TRUE(line.stopOnExit);
  }
  EXPECT_EQ(expandedService(unit, nullptr), packagedArguments) << "without a settings file";
}

// One format: the packaged /etc/default/huepilot is the file the page would
// hand out for the package's settings.
TEST(BootService, ThePackagedSettingsFileIsTheFormatsDefault) {
  EXPECT_EQ(sourceFile("packaging/huepilot.default"), bootEnvironmentFile(BootSettings()));
}

// What a shell command printed on standard output and error.
std::string commandOutput(const std::string& command) {
  std::string output;
  if (FILE* pipe = popen((command + " 2>&1").c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    pclose(pipe);
  }
  return output;
}

// A copy of the unit in dir whose program is the built one, as verify
// checks that the program exists; false when the unit has no ExecStart= of
// /usr/bin/huepilot.
bool writeUnitCopy(const TempDir& dir) {
  std::string text = sourceFile("packaging/huepilot.service");
  const std::string installed = "ExecStart=/usr/bin/huepilot ";
  if (text.find(installed) == std::string::npos) return false;
  text.replace(text.find(installed), installed.size(), std::string("ExecStart=") + HUEPILOT_BINARY + " ");
  std::ofstream(dir.file("huepilot.service")) << text;
  return true;
}

// systemd's own reading of the unit: no complaint, and an exposure of at
// most 3.0 out of 10 in its security rating (on a machine with systemd's
// tools; the service needs no running systemd for either).
TEST(BootService, SystemdFindsTheUnitCleanAndConfined) {
  if (commandOutput("command -v systemd-analyze").empty()) GTEST_SKIP() << "no systemd-analyze";
  const std::string unit = std::string(HUEPILOT_SOURCE_DIR) + "/packaging/huepilot.service";
  const std::string rating = commandOutput("systemd-analyze security --offline=yes '" + unit + "'");
  std::smatch overall;
  ASSERT_TRUE(std::regex_search(rating, overall, std::regex("Overall exposure level for huepilot.service: ([0-9.]+)")))
      << rating;
  EXPECT_LE(std::stod(overall[1]), 3.0) << rating;

  TempDir dir;
  ASSERT_TRUE(writeUnitCopy(dir));
  EXPECT_EQ(commandOutput("systemd-analyze verify --man=no '" + dir.file("huepilot.service") + "'"), "");
}

// The drop-in that opens the network, beside a copy of the unit where
// systemd looks for it: read without a complaint (and a mistake in it is
// reported, so it is read), the host's network and Internet sockets open
// for the page and the links, packet and netlink sockets still closed, and
// addresses still denied but for the allowed list.
TEST(BootService, TheNetworkDropInOpensThePageAndTheLinksAndNothingElse) {
  if (commandOutput("command -v systemd-analyze").empty()) GTEST_SKIP() << "no systemd-analyze";
  TempDir dir;
  ASSERT_TRUE(writeUnitCopy(dir));
  const std::string dropIns = dir.file("huepilot.service.d");
  ASSERT_EQ(::mkdir(dropIns.c_str(), 0755), 0);
  const std::string dropIn = sourceFile("packaging/huepilot-network.conf");
  std::ofstream(dropIns + "/network.conf") << dropIn;
  const std::string withPath = "SYSTEMD_UNIT_PATH='" + dir.path + ":' ";
  const std::string unit = " '" + dir.file("huepilot.service") + "'";
  EXPECT_EQ(commandOutput(withPath + "systemd-analyze verify --man=no" + unit), "");
  const std::string rating = commandOutput(withPath + "systemd-analyze security --offline=yes" + unit);
  for (const char* line : {"✗ PrivateNetwork=", "✗ RestrictAddressFamilies=~AF_(INET|INET6)",
                           "✓ RestrictAddressFamilies=~AF_PACKET", "✓ RestrictAddressFamilies=~AF_NETLINK",
                           "✓ RestrictAddressFamilies=~…", "✓ NoNewPrivileges=", "✓ RestrictSUIDSGID="}) {
    EXPECT_NE(rating.find(line), std::string::npos) << line << "\n" << rating;
  }
  EXPECT_TRUE(std::regex_search(rating, std::regex("IPAddressDeny= +Service defines IP address allow list with "
                                                   "non-localhost entries")))
      << rating;

  std::ofstream(dropIns + "/network.conf") << dropIn << "PrivateNetwork=perhaps\n";
  EXPECT_NE(commandOutput(withPath + "systemd-analyze verify --man=no" + unit).find("perhaps"),
            std::string::npos);
}

}  // namespace

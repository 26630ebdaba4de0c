// One window's bounds as every reader that takes a whole window judges
// them: --signature, the page's query (and MQTT's PREFIX/set, which goes
// through it), and the kept file's window and signatures lines as huepilot
// reads them at start. A window
// one of them refuses, every one of them refuses.
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/huepilot/options.h"
#include "track/window_query.h"
#include "support/program_arguments.h"
#include "support/test_app_support.h"
#include "track/colour_window.h"

namespace {

struct BoundsCase {
  const char* what;
  std::vector<std::string> bounds;  // hMin hMax sMin sMax vMin vMax as given
  bool inside;                      // hue 0 to 180, saturation and value 0 to 255
};

const std::vector<BoundsCase> boundsCases = {
    {"every bound at its lowest", {"0", "0", "0", "0", "0", "0"}, true},
    {"every bound at its highest", {"180", "180", "255", "255", "255", "255"}, true},
    {"a wrapped hue window", {"175", "5", "100", "255", "0", "255"}, true},
    {"hMin 181", {"181", "0", "0", "0", "0", "0"}, false},
    {"hMax 181", {"0", "181", "0", "0", "0", "0"}, false},
    {"sMin 256", {"0", "10", "256", "255", "0", "255"}, false},
    {"sMax 256", {"0", "10", "0", "256", "0", "255"}, false},
    {"vMin 256", {"0", "10", "0", "255", "256", "255"}, false},
    {"vMax 256", {"0", "10", "0", "255", "0", "256"}, false},
    {"hMin -1", {"-1", "2", "3", "4", "5", "6"}, false},
    {"vMax -1", {"0", "10", "0", "255", "0", "-1"}, false},
};

std::string joined(const std::vector<std::string>& parts, const std::string& separator) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : separator) + part;
  return text;
}

bool signatureOptionTakes(const BoundsCase& c) {
  ProgramArguments argv("huepilot", {"--signature", joined(c.bounds, ","), "8", "24", "150", "255", "120", "255", "0"});
  CommandLine line;
  std::string problem;
  return parseCommandLine(argv.argc(), argv.argv(), line, problem) == parseRun;
}

std::string query(const BoundsCase& c) {
  const char* names[] = {"hMin", "hMax", "sMin", "sMax", "vMin", "vMax"};
  std::string text;
  for (int k = 0; k < 6; ++k) text += (k == 0 ? "" : "&") + std::string(names[k]) + "=" + c.bounds[k];
  return text;
}

bool pageTakes(const BoundsCase& c) {
  ColourWindow window;
  return windowFromQuery(query(c), window);
}

bool mqttTakesAsSignature2(const BoundsCase& c) {
  ColourWindow window;
  int signature = 0;
  return signatureWindowFromQuery(query(c) + "&signature=2", 2, signature, window);
}

// The kept file as huepilot reads it at start: its first standard-error
// line names the window taken from the file, its second the signatures.
struct KeptFileRun {
  TempDir dir;
  std::string clip;
  KeptFileRun() { clip = writePngSequence(dir.path, cv::Size(64, 48), {ClipFrame{}}); }
  std::vector<std::string> startLines(const std::string& content) {
    const std::string kept = dir.file("kept-settings");
    std::ofstream(kept) << content;
    const RunResult run = runHuepilot({"--camera", clip, "--settings-file", kept, "--signature", "1,2,3,4,5,6", "8",
                                       "24", "150", "255", "120", "255", "0"},
                                      RunOptions{dir.path});
    std::vector<std::string> errLines = lines(run.err);
    errLines.resize(2);
    return errLines;
  }
};

bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

TEST(WindowBounds, EveryReaderOfAWholeWindowTakesTheSameRanges) {
  for (const BoundsCase& c : boundsCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(signatureOptionTakes(c), c.inside);
    EXPECT_EQ(pageTakes(c), c.inside);
    EXPECT_EQ(mqttTakesAsSignature2(c), c.inside);
  }
}

TEST(WindowBounds, TheKeptFileTakesTheSameRanges) {
  KeptFileRun huepilot;
  for (const BoundsCase& c : boundsCases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string> window =
        huepilot.startLines("HUEPILOT_KEPT_WINDOW=\"" + joined(c.bounds, " ") + "\"\n");
    EXPECT_EQ(startsWith(window[0], "huepilot: window from "), c.inside) << window[0];
    const std::vector<std::string> signatures = huepilot.startLines(
        "HUEPILOT_KEPT_WINDOW=\"8 24 150 255 120 255\"\nHUEPILOT_KEPT_SIGNATURES=\"" + joined(c.bounds, ",") + "\"\n");
    EXPECT_EQ(startsWith(signatures[1], "huepilot: signatures from "), c.inside) << signatures[1];
  }
}

TEST(WindowBounds, TheOneCheckNamesTheFirstBoundOutside) {
  EXPECT_EQ(boundOutsideRange(ColourWindow{0, 180, 0, 255, 0, 255}), nullptr);
  const ColourWindowBound* outside = boundOutsideRange(ColourWindow{0, 10, 300, 255, 0, 4294967295u});
  ASSERT_NE(outside, nullptr);
  EXPECT_STREQ(outside->name, "sMin");
}

// The seven integers keep every 32-bit bound (-1: no limit); --signature,
// from the same command line, is refused with one line and status 2.
TEST(WindowBounds, HuepilotRefusesASignatureOutsideTheRangesAtStart) {
  TempDir work;
  const RunResult refused = runHuepilot({"--camera", "none.avi", "--signature", "-1,2,3,4,5,6", "0", "180", "0", "-1",
                                         "0", "-1", "0"},
                                        RunOptions{work.path});
  EXPECT_EQ(refused.status, 2);
  const std::vector<std::string> errLines = lines(refused.err);
  ASSERT_FALSE(errLines.empty());
  EXPECT_EQ(errLines[0], "huepilot: --signature: hMin is not from 0 to 180: '-1,2,3,4,5,6'") << refused.err;
  EXPECT_TRUE(refused.serial.empty());
}

}  // namespace

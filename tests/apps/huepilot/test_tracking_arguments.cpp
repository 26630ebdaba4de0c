// The tracking settings written as huepilot's arguments and read back by its
// command line: the text is a fixed point of reading and writing, and
// settings survive being written and read.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/huepilot/options.h"
#include "support/program_arguments.h"
#include "track/tracking.h"

namespace {

// Extraction with >> splits on any run of whitespace, so an empty text gives no words and no word
// can hold a space.
std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> result;
  for (std::string word; in >> word;) result.push_back(word);
  return result;
}

// huepilot's command line from the tracking arguments text and debugMode 0.
testing::AssertionResult readBack(const std::string& text, TrackingSettings& settings) {
  std::vector<std::string> args = words(text);
  // The debugMode goes last because the texts end with the six window bounds, and it follows them
  // as a further positional word.
  args.push_back("0");
  ProgramArguments argv("huepilot", args);
  CommandLine line;
  std::string problem;
  // Any result other than parseRun fails here with the parser's problem in the message, and the
  // caller's settings keep their old values.
  if (parseCommandLine(argv.argc(), argv.argv(), line, problem) != parseRun) {
    return testing::AssertionFailure() << "not a run: " << problem;
  }
  settings = line.tracking;
  return testing::AssertionSuccess();
}

// The comparison is by exact string, so a text added here has to be in the writer's own form: the
// same option order, the same number format and single spaces. In "--max-area 0 1 2 3 4 5 6" the 0
// belongs to the option and 1 to 6 are the bounds.
TEST(TrackingArguments, TextReadAndWrittenAgainIsTheSameText) {
  const char* const texts[] = {
      "8 24 150 255 120 255",
      "--hue-wrap 170 10 150 255 100 255",
      "--min-area 40 --max-area 900 0 180 0 255 0 255",
      "--max-area 0 1 2 3 4 5 6",
      "--min-area 4294967295 --max-area 4294967295 0 0 0 0 0 0",
      "--ref -12.5,300 1 2 3 4 5 6",
      "--ref 320,240 1 2 3 4 5 6",  // given at the default point: still given
      "--ref 0.1,0.0000001 1 2 3 4 5 6",
      "--ref center 1 2 3 4 5 6",
      "--hue-wrap --min-area 1 --max-area 2 --ref center 4294967295 4294967295 4294967295 4294967295 4294967295 "
      "4294967295",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    // A fresh object for each text keeps a value from the previous one from hiding an option that
    // was not read.
    TrackingSettings settings;
    // A text that does not parse ends the test, since writing out settings that were never read
    // would only add a misleading second failure.
    ASSERT_TRUE(readBack(text, settings));
    EXPECT_EQ(trackingArguments(settings), text);
  }
}

TEST(TrackingArguments, SettingsWrittenAndReadAgainAreTheSameSettings) {
  const auto fixedAt = [](double x, double y) {
    TrackingSettings s;
    s.referenceKind = referenceFixed;
    s.referencePoint = {x, y};
    return s;
  };
  TrackingSettings wrapped;
  // The low hue 170 lies above the high hue 10, and the last member, true, is what the writer
  // turns into --hue-wrap.
  wrapped.window = {170, 10, 150, 255, 100, 255, true};
  TrackingSettings noLimits;
  // 4294967295 is the largest 32-bit unsigned value, so a reader that went through a signed 32-bit
  // type would fail on it.
  noLimits.window = {0, 4294967295u, 0, 4294967295u, 0, 4294967295u, false};
  TrackingSettings emptyArea;
  emptyArea.minArea = 0;
  emptyArea.maxArea = 0;
  TrackingSettings widestArea;
  widestArea.minArea = 4294967295u;
  widestArea.maxArea = 4294967295u;
  TrackingSettings centre;
  centre.referenceKind = referenceFrameCentre;
  const struct Case {
    const char* name;
    TrackingSettings settings;
  } cases[] = {
      {"defaults", TrackingSettings()},
      {"wrapped window", wrapped},
      {"no upper limits", noLimits},
      {"area 0 to 0", emptyArea},
      {"area at the 32-bit top", widestArea},
      {"thirds", fixedAt(1.0 / 3, 2.0 / 3)},
      {"large and small", fixedAt(123456789.125, 1e-7)},
      {"negative", fixedAt(-0.5, -1e6 - 0.25)},
      {"the default point given", fixedAt(320, 240)},
      {"frame centre", centre},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = trackingArguments(c.settings);
    TrackingSettings read;
    // The written text is added to each message because the case name alone does not show whether
    // the writer or the reader lost the value.
    ASSERT_TRUE(readBack(text, read)) << text;
    EXPECT_TRUE(sameColourWindow(read.window, c.settings.window)) << text;
    EXPECT_EQ(read.minArea, c.settings.minArea) << text;
    EXPECT_EQ(read.maxArea, c.settings.maxArea) << text;
    // The kind is compared apart from the point: for "the default point given" the coordinates
    // equal the defaults, and the kind alone tells that the point was given.
    EXPECT_EQ(read.referenceKind, c.settings.referenceKind) << text;
    // EXPECT_EQ on doubles is exact, so the writer must print enough digits to restore the same
    // value. A third written as 0.333333 would read back as a different double and fail.
    EXPECT_EQ(read.referencePoint.x, c.settings.referencePoint.x) << text;
    EXPECT_EQ(read.referencePoint.y, c.settings.referencePoint.y) << text;
  }
}

// The options alone, as the boot settings and the rewind's replay put them
// before other words.
TEST(TrackingArguments, OptionsOnlyLeaveTheBoundsOut) {
  TrackingSettings settings;
  settings.window = {170, 10, 150, 255, 100, 255, true};
  EXPECT_EQ(trackingArguments(settings, optionsOnly), "--hue-wrap");
  settings.minArea = 5;
  settings.referenceKind = referenceFixed;
  settings.referencePoint = {100.5, 7};
  // Each option appears once its setting differs from the default, and the whole number 7 is
  // written without a decimal point.
  EXPECT_EQ(trackingArguments(settings, optionsOnly), "--hue-wrap --min-area 5 --ref 100.5,7");
  // Default settings give an empty text, so a caller that puts the options before other words adds
  // nothing.
  EXPECT_EQ(trackingArguments(TrackingSettings(), optionsOnly), "");
}

}  // namespace

// huepilot-tune's command line: what the accepted forms fill in. The usage
// errors are checked end to end in test_tune_e2e.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/program_arguments.h"
#include "apps/huepilot-tune/tune_options.h"

namespace {

// huepilot-tune's arguments.
struct Argv : ProgramArguments {
  explicit Argv(std::vector<std::string> args) : ProgramArguments("huepilot-tune", std::move(args)) {}
};

// Parses a command line that must give a run, and says the problem if not.
testing::AssertionResult parsesToRun(Argv& argv, TuneCommandLine& line) {
  std::string problem;
  const ParseOutcome outcome = parseTuneCommandLine(argv.argc(), argv.argv(), line, problem);
  if (outcome == parseRun) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "outcome " << outcome << " rather than a run: " << problem;
}

TEST(TuneCommandLine, AcceptedForms) {
  {
    // Points in order, in both value forms; the picture anywhere.
    Argv a({"--at", "1,2", "shot.png", "--at=30,40", "--rect=5,6,7,8"});
    TuneCommandLine line;
    ASSERT_TRUE(parsesToRun(a, line));
    EXPECT_EQ(line.imagePath, "shot.png");
    EXPECT_FALSE(line.useCamera);
    EXPECT_EQ(line.points, (std::vector<cv::Point>{{1, 2}, {30, 40}}));
    EXPECT_TRUE(line.hasRect);
    EXPECT_EQ(line.rect, cv::Rect(5, 6, 7, 8));
    EXPECT_FALSE(line.hasWindow);
    EXPECT_EQ(line.frameNumber, defaultTuneFrame);
  }
  {
    // A device index, a frame, and bounds read as huepilot reads them.
    Argv a({"--camera", "0", "--frame", "12", "--window", "170", "-1", "100", "4294967295", "0", "255", "--out",
            "run/a"});
    TuneCommandLine line;
    ASSERT_TRUE(parsesToRun(a, line));
    EXPECT_TRUE(line.useCamera);
    EXPECT_EQ(line.cameraIndex, 0);
    EXPECT_EQ(line.frameNumber, 12);
    ASSERT_TRUE(line.hasWindow);
    EXPECT_EQ(line.tracking.window.hMin, 170u);
    EXPECT_EQ(line.tracking.window.hMax, 4294967295u);
    EXPECT_EQ(line.tracking.window.sMax, 4294967295u);
    EXPECT_EQ(line.tracking.window.vMax, 255u);
    EXPECT_EQ(line.outPrefix, "run/a");
    EXPECT_FALSE(line.tracking.window.hueWrap);
    EXPECT_EQ(line.tracking.referenceKind, referenceDefault);
    EXPECT_EQ(line.tracking.minArea, defaultMinBlobArea);
    EXPECT_EQ(line.tracking.maxArea, defaultMaxBlobArea);
  }
  {
    // huepilot's blob and bearing options, for --window.
    Argv a({"p.png", "--window", "1", "2", "3", "4", "5", "6", "--min-area", "40", "--max-area=900", "--ref",
            "10.5,-3"});
    TuneCommandLine line;
    ASSERT_TRUE(parsesToRun(a, line));
    EXPECT_EQ(line.tracking.minArea, 40u);
    EXPECT_EQ(line.tracking.maxArea, 900u);
    EXPECT_NE(line.tracking.referenceKind, referenceDefault);
    EXPECT_NE(line.tracking.referenceKind, referenceFrameCentre);
    EXPECT_DOUBLE_EQ(line.tracking.referencePoint.x, 10.5);
    EXPECT_DOUBLE_EQ(line.tracking.referencePoint.y, -3.0);
    Argv centre({"p.png", "--window", "1", "2", "3", "4", "5", "6", "--ref", "center"});
    ASSERT_TRUE(parsesToRun(centre, line));
    EXPECT_EQ(line.tracking.referenceKind, referenceFrameCentre);
  }
  {
    // --hue-wrap before or after the bounds.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"p.png", "--hue-wrap", "--window", "170", "8", "1", "2", "3", "4"},
          std::vector<std::string>{"p.png", "--window", "170", "8", "1", "2", "3", "4", "--hue-wrap"}}) {
      Argv a(args);
      TuneCommandLine line;
      ASSERT_TRUE(parsesToRun(a, line));
      EXPECT_TRUE(line.tracking.window.hueWrap);
      EXPECT_EQ(line.tracking.window.hMax, 8u);
    }
  }
  {
    // A source that is no plain index; after "--" a name that looks like an
    // option is the picture.
    Argv cam({"--camera", "/dev/video2", "--at", "0,0"});
    Argv dash({"--at", "0,0", "--", "--odd.png"});
    TuneCommandLine line;
    ASSERT_TRUE(parsesToRun(cam, line));
    EXPECT_EQ(line.cameraIndex, -1);
    EXPECT_EQ(line.cameraName, "/dev/video2");
    ASSERT_TRUE(parsesToRun(dash, line));
    EXPECT_EQ(line.imagePath, "--odd.png");
    EXPECT_FALSE(line.useCamera);
  }
}

}  // namespace

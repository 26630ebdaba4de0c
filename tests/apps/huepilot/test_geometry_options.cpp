// The geometry options: their values, the calibration file read at start,
// their problems and their start-up lines.
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/huepilot/options.h"
#include "support/temp_dir.h"
#include "support/parsed_command_line.h"

namespace {

// Passes command lines through parse() and checks what comes back: the outcome first, then either
// the geometry settings and the text reportOptionSettings() prints for them, or the exact problem
// text. A calibration is read from disk while the options are parsed, so the tests write their
// files into a TempDir before they call parse(). The text below is a calibration that is accepted.
// Its focal lengths, 420 and 423, are the first and fifth numbers of the row-major matrix and
// differ, so a mix-up of the two would show in the report.
const char cameraInfo[] =
    "image_width: 640\nimage_height: 480\ncamera_name: front\n"
    "camera_matrix:\n  rows: 3\n  cols: 3\n  data: [420, 0, 323.5, 0, 423, 236.5, 0, 0, 1]\n"
    "distortion_model: plumb_bob\n"
    "distortion_coefficients:\n  rows: 1\n  cols: 5\n  data: [-0.28, 0.08, 0.0012, -0.0009, -0.01]\n";

// A follow distance of 0 can stand for "not given" because the parser refuses 0 as a value, which
// ProblemsAreNamed checks.
TEST(GeometryOptions, NoneGivenLeaveTheGeometryOff) {
  const Parsed p = parse({});
  ASSERT_EQ(p.outcome, parseRun) << p.problem;
  EXPECT_FALSE(geometryGiven(p.line.geometry));
  EXPECT_EQ(p.line.follow.followDistance, 0);
  std::ostringstream out;
  reportOptionSettings(out, p.line);
  EXPECT_EQ(out.str(), "");
}

TEST(GeometryOptions, ValuesAsGivenAndTheirLines) {
  TempDir dir;
  const std::string file = dir.file("camera.yaml");
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file. A named stream could still hold the text in its buffer when parse() opens the file.
  std::ofstream(file) << cameraInfo;
  // --camera-pitch and --target-height depend on --camera-height, and --follow-distance on both
  // --target-size and --drive follow, so the options have to be given together.
  const Parsed p = parse({"--calibration", file, "--target-size", "0.1", "--camera-height", "0.3", "--camera-pitch",
                          "20", "--target-height=0.05", "--drive", "follow", "--follow-distance", "0.8"});
  ASSERT_EQ(p.outcome, parseRun) << p.problem;
  const GeometrySettings& g = p.line.geometry;
  EXPECT_TRUE(geometryGiven(g));
  EXPECT_EQ(g.calibrationFile, file);
  EXPECT_TRUE(g.camera.calibrated);
  // These comparisons of doubles are exact: the parsed text must give the same double as the
  // literal. A detour through float would fail at -0.28 or 0.1.
  EXPECT_EQ(g.camera.fx, 420);
  EXPECT_EQ(g.camera.k1, -0.28);
  EXPECT_EQ(g.targetSize, 0.1);
  EXPECT_EQ(g.cameraHeight, 0.3);
  EXPECT_EQ(g.cameraPitch, 20);
  EXPECT_EQ(g.targetHeight, 0.05);
  EXPECT_EQ(p.line.follow.followDistance, 0.8);
  std::ostringstream out;
  reportOptionSettings(out, p.line);
  // The 62.2 degrees and the 40 to 200 are defaults, as this command line gives no --hfov,
  // --min-command or --max-speed.
  EXPECT_EQ(out.str(),
            "drive: follow, range 0.8 m, field of view 62.2 degrees, wheel values 40 to 200\n"
            "calibration: " + file + ", 640x480, focal lengths 420 and 423 px\n"
            "target size: 0.1 m\n"
            "camera: 0.3 m up, pitched 20 degrees down; targets' centres 0.05 m up\n");
  // Each option alone switches the geometry on.
  for (const std::vector<std::string>& alone :
       {std::vector<std::string>{"--calibration", file}, {"--target-size", "0.2"}, {"--camera-height", "1"}}) {
    // --camera-pitch and --target-height are not tried here, since alone they are refused.
    const Parsed one = parse(alone);
    ASSERT_EQ(one.outcome, parseRun) << one.problem;
    EXPECT_TRUE(geometryGiven(one.line.geometry)) << alone[0];
  }
}

TEST(GeometryOptions, ProblemsAreNamed) {
  TempDir dir;
  // This file can be read but holds no matrix, so it is refused for its content, whereas none.yaml
  // is not created and fails at reading.
  const std::string notCamera = dir.file("notes.txt");
  std::ofstream(notCamera) << "image_width: 640\nimage_height: 480\n";
  // The values lie on or just past a limit, such as -91 for a pitch that may go down to -90. "nan"
  // compares false with both limits, so a check that asks only "too small?" or "too large?" would
  // let it through.
  struct Case {
    std::vector<std::string> options;
    std::string problem;
  } cases[] = {
      {{"--target-size", "0"}, "--target-size: not a number above 0 and up to 10 metres: '0'"},
      {{"--target-size", "11"}, "--target-size: not a number above 0 and up to 10 metres: '11'"},
      {{"--target-size", "nan"}, "--target-size: not a number above 0 and up to 10 metres: 'nan'"},
      {{"--camera-height", "-1"}, "--camera-height: not a number above 0 and up to 100 metres: '-1'"},
      {{"--camera-height", "1", "--camera-pitch", "-91"},
       "--camera-pitch: not a number from -90 to 90 degrees: '-91'"},
      {{"--camera-height", "1", "--target-height", "-0.1"},
       "--target-height: not a number from 0 to 100 metres: '-0.1'"},
      {{"--camera-pitch", "10"}, "--camera-pitch and --target-height need --camera-height"},
      {{"--target-height", "0.1"}, "--camera-pitch and --target-height need --camera-height"},
      {{"--camera-height", "0.5", "--target-height", "0.5"},
       "--target-height is --camera-height: the rays through the targets never meet that plane"},
      {{"--drive", "follow", "--follow-distance", "1"},
       "--follow-distance needs --target-size: a range comes from the target's real size"},
      {{"--target-size", "0.1", "--follow-distance", "1"}, "--follow-distance needs --drive follow"},
      {{"--drive", "follow", "--target-size", "0.1", "--follow-distance", "0"},
       "--follow-distance: not a number above 0 and up to 100 metres: '0'"},
      {{"--drive", "follow", "--target-size", "0.1", "--follow-distance", "1", "--follow-width", "80"},
       "give --follow-width or --follow-distance, not both"},
      {{"--calibration", ""}, "--calibration needs a value"},
      {{"--calibration", dir.file("none.yaml")}, "--calibration: " + dir.file("none.yaml") + ": cannot be read"},
      {{"--calibration", notCamera},
       "--calibration: " + notCamera + ": not a camera calibration: no camera_matrix of 9 numbers"},
  };
  for (const Case& c : cases) {
    const Parsed p = parse(c.options);
    // EXPECT rather than ASSERT lets the remaining cases run after one fails.
    EXPECT_EQ(p.outcome, parseError) << c.options[0];
    EXPECT_EQ(p.problem, c.problem);
  }
}

}  // namespace

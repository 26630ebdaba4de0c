// The picture of docs/options.md's colour codes, made from a code run
// through a frame's targets: two tags, signatures 1 and 2, turned 30
// degrees; the tags as drawn, the code's box, and the arrow from its first
// tag to its last with the angle measured. The test fails when the checked-
// in picture is not the one made here; HUEPILOT_WRITE_PICTURES=1 writes it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/colour_code_scene.h"
#include "targets/colour_codes.h"
#include "targets/frame_targets.h"

namespace {

using namespace codescene;

// The side is in pixels and the turn in degrees, counter-clockwise as seen on the screen. Both the
// frame given to the targets and the squares written to the SVG are placed from these values.
const double side = 80, turn = 30;
const cv::Point2d centre(200, 150);

// OpenCV keeps blue first and SVG wants red first, so the channels are written in reverse: (200,
// 40, 40) becomes #2828c8. The buffer just fits the hash sign, six digits and the terminator,
// which holds for channels from 0 to 255.
std::string hex(const cv::Scalar& bgr) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", int(bgr[2]), int(bgr[1]), int(bgr[0]));
  return text;
}

// The test compares the SVG text exactly, so coordinates are rounded to one decimal to keep tiny
// floating-point differences out of it.
std::string number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", v);
  return text;
}

// The tags' targets without codes, and the code's with them.
std::vector<TargetReport> targetsOf(const cv::Mat& frame, const std::vector<int>& marked) {
  // A new pipeline and run for each call, so no track from an earlier call is among the targets.
  // The pipeline's own window is signature 1 and the first entry of settings.signatures is
  // signature 2.
  FramePipeline pipeline;
  setUpFramePipeline(pipeline, frame.size(), tagWindow(1));
  TargetSettings settings;
  settings.signatures = {tagWindow(2)};
  settings.codeSignatures = marked;
  TargetRun run;
  setUpTargets(run, pipeline, settings);
  decideTargets(run, pipeline, frame, CvPoint2D64f{centre.x, centre.y});
  return run.targets;
}

std::string picture() {
  cv::Mat frame = groundFrame(cv::Size(400, 300));
  drawCode(frame, centre, turn, {1, 2}, side);
  const std::vector<TargetReport> tags = targetsOf(frame, {});
  const std::vector<TargetReport> codes = targetsOf(frame, {1, 2});
  EXPECT_EQ(tags.size(), 2u);
  EXPECT_EQ(codes.size(), 1u);
  // The EXPECTs above record a failure but carry on, so this return is what keeps the indexing
  // below in range. The empty string tells the test that no picture was made.
  if (tags.size() != 2 || codes.size() != 1) return "";
  const TargetReport& code = codes[0];
  std::ostringstream svg;
  svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"400\" height=\"300\" viewBox=\"0 0 400 300\" "
         "font-family=\"sans-serif\" font-size=\"14\">\n";
  svg << "<rect width=\"400\" height=\"300\" fill=\"" << hex(ground) << "\"/>\n";
  const double a = turn * CV_PI / 180;
  for (int k = 0; k < 2; ++k) {
    // The factor is -0.5 and then 0.5, which puts the tags half a side either way from the centre.
    // The sine is negated because y grows downward: the centres come to about (165.4, 170.0) and
    // (234.6, 130.0).
    const cv::Point2d at = centre + cv::Point2d(std::cos(a) * side, -std::sin(a) * side) * (k - 0.5);
    svg << "<rect x=\"" << number(at.x - side / 2) << "\" y=\"" << number(at.y - side / 2) << "\" width=\"" << side
        << "\" height=\"" << side << "\" fill=\"" << hex(tagColour(k + 1)) << "\" transform=\"rotate(" << -turn
        << " " << number(at.x) << " " << number(at.y) << ")\"/>\n";
  }
  // The box's bounds are inclusive pixel positions, so its width and height need the extra 1.
  svg << "<rect x=\"" << code.minx << "\" y=\"" << code.miny << "\" width=\"" << code.maxx - code.minx + 1
      << "\" height=\"" << code.maxy - code.miny + 1
      << "\" fill=\"none\" stroke=\"white\" stroke-dasharray=\"6 4\"/>\n";
  // Picks the tags by signature, so the arrow runs from 1 to 2 in whatever order the targets were
  // reported.
  const TargetReport& first = tags[0].signature == 1 ? tags[0] : tags[1];
  const TargetReport& last = tags[0].signature == 1 ? tags[1] : tags[0];
  svg << "<defs><marker id=\"head\" markerWidth=\"10\" markerHeight=\"8\" refX=\"9\" refY=\"4\" orient=\"auto\">"
         "<path d=\"M0,0 L10,4 L0,8 z\" fill=\"white\"/></marker></defs>\n";
  svg << "<line x1=\"" << number(first.centroid.x) << "\" y1=\"" << number(first.centroid.y) << "\" x2=\""
      << number(last.centroid.x) << "\" y2=\"" << number(last.centroid.y)
      << "\" stroke=\"white\" stroke-width=\"2\" marker-end=\"url(#head)\"/>\n";
  svg << "<line x1=\"" << number(first.centroid.x) << "\" y1=\"" << number(first.centroid.y) << "\" x2=\""
      << number(first.centroid.x + 110) << "\" y2=\"" << number(first.centroid.y)
      << "\" stroke=\"white\" stroke-dasharray=\"3 3\"/>\n";
  // The arc ends at the measured angle, not at the drawn turn, so an error in the measurement
  // would show in the picture. At exactly 30 degrees it ends 52 pixels right of the first centroid
  // and 30 above it.
  const double r = 60, measured = code.codeAngle * CV_PI / 180;
  svg << "<path d=\"M" << number(first.centroid.x + r) << "," << number(first.centroid.y) << " A" << r << "," << r
      << " 0 0 0 " << number(first.centroid.x + r * std::cos(measured)) << ","
      << number(first.centroid.y - r * std::sin(measured)) << "\" fill=\"none\" stroke=\"white\"/>\n";
  svg << "<text x=\"" << number(first.centroid.x - 5) << "\" y=\"" << number(first.centroid.y + 5)
      << "\" fill=\"black\">1</text>\n";
  svg << "<text x=\"" << number(last.centroid.x + 10) << "\" y=\"" << number(last.centroid.y + 5)
      << "\" fill=\"white\">2</text>\n";
  svg << "<text x=\"" << number(first.centroid.x + r + 8) << "\" y=\"" << number(first.centroid.y - 8)
      << "\" fill=\"white\">angle " << code.codeAngle << "</text>\n";
  svg << "<text x=\"12\" y=\"288\" fill=\"white\">tags 1 and 2: code " << colourCodeText(code.code)
      << " (signature " << code.signature << "), angle " << code.codeAngle << "</text>\n";
  svg << "</svg>\n";
  return svg.str();
}

TEST(ColourCodePicture, TheDocumentsPictureIsTheOneMadeHere) {
  const std::string made = picture();
  // Stops before the write below, so a failed run cannot replace the kept picture with an empty
  // one.
  ASSERT_FALSE(made.empty());
  const std::string path = std::string(HUEPILOT_SOURCE_DIR) + "/docs/colour-code.svg";
  const char* write = std::getenv("HUEPILOT_WRITE_PICTURES");
  // The temporary stream closes at the end of this statement, so the text is on file before it is
  // read back.
  if (write != nullptr && std::string(write) == "1") std::ofstream(path) << made;
  std::ifstream in(path);
  std::stringstream kept;
  kept << in.rdbuf();
  // A file that cannot be opened reads as empty text and so fails here too, since made is not
  // empty.
  EXPECT_EQ(kept.str(), made) << "run with HUEPILOT_WRITE_PICTURES=1 to write " << path;
}

}  // namespace

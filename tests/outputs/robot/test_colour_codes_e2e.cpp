// huepilot --colour-code run as a user runs it, on clips of colour codes
// drawn at known angles: the code number and angle in --blobs-out's lines
// and in the colour-block client's blocks (bit 7 of its signature map), and
// a region that leaves a code outside it out of both.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "support/block_client.h"
#include "support/colour_code_scene.h"
#include "support/test_app_support.h"

namespace {

using namespace codescene;

// The two little-endian words of a 14-byte block that the tests compare: the signature from bytes
// 0 and 1, the angle from bytes 10 and 11.
struct Block {
  int signature, angle;
};

// Steps through the payload 14 bytes at a time. A tail shorter than 14 bytes is ignored, and an
// empty payload gives no blocks.
std::vector<Block> blocksOf(const std::vector<std::uint8_t>& payload) {
  std::vector<Block> blocks;
  for (std::size_t at = 0; at + 14 <= payload.size(); at += 14) {
    // The cast to 16 bits keeps the sign: an angle of -150 arrives as 0xFF6A, which would
    // otherwise read as 65386.
    blocks.push_back({payload[at] | (payload[at + 1] << 8),
                      static_cast<std::int16_t>(payload[at + 10] | (payload[at + 11] << 8))});
  }
  return blocks;
}

struct CodeRunResult {
  RunResult run;
  std::vector<nlohmann::json> lines;  // --blobs-out's
  std::vector<std::vector<Block>> blocks;
};

// Runs the program on the images with tag 1's window as the positional numbers and those of tags 2
// and 3 as extra signatures. The extra options go in before the positional numbers.
CodeRunResult runOnCodes(const std::vector<cv::Mat>& images, std::vector<std::string> extra) {
  TempDir clip, work;
  const std::string source = writePngImages(clip.path, images);
  BlockClient client;
  // Started before the run, because runHuepilot returns only once the program has ended and the
  // client has to ask for blocks meanwhile.
  client.start();
  std::vector<std::string> args = {"--camera", source, "--signature", tagWindowText(2, ","), "--signature",
                                   tagWindowText(3, ","), "--colour-code", "1,2,3", "--blobs-out",
                                   work.path + "/blobs.jsonl", "--blocks-serial", client.line.slavePath};
  args.insert(args.end(), extra.begin(), extra.end());
  const ColourWindow w = tagWindow(1);
  for (const unsigned int v : {w.hMin, w.hMax, w.sMin, w.sMax, w.vMin, w.vMax}) args.push_back(std::to_string(v));
  args.push_back("0");
  CodeRunResult result;
  result.run = runHuepilot(args, RunOptions{work.path});
  // The payloads are read only after the client has finished.
  client.finish();
  std::ifstream in(work.path + "/blobs.jsonl");
  // One JSON object a line. A malformed line makes parse throw, which fails the test; a file that
  // was not written just leaves the lines empty.
  for (std::string line; std::getline(in, line);) result.lines.push_back(nlohmann::json::parse(line));
  for (const std::vector<std::uint8_t>& payload : client.payloads) result.blocks.push_back(blocksOf(payload));
  return result;
}

// One digit per tag, so {1, 2, 3} gives "123". This holds for tags of a single digit.
std::string octal(const std::vector<int>& tags) {
  std::string text;
  for (const int t : tags) text += static_cast<char>('0' + t);
  return text;
}

TEST(ColourCodesEndToEnd, CodesOfTwoAndThreeTagsAtFourAnglesInBlobsOutAndOnTheUart) {
  for (const std::vector<int>& tags : std::vector<std::vector<int>>{{1, 2}, {1, 2, 3}}) {
    int number = 0;
    // The tags are the octal digits of the number: {1, 2} gives 1 * 8 + 2 = 10, and {1, 2, 3}
    // gives 10 * 8 + 3 = 83.
    for (const int t : tags) number = number * 8 + t;
    for (const double angle : {0.0, 30.0, 90.0, -150.0}) {
      SCOPED_TRACE(testing::Message() << "code " << octal(tags) << " at " << angle);
      cv::Mat frame = groundFrame();
      drawCode(frame, cv::Point2d(320, 240), angle, tags, 50);
      // 61 frames give 10 processed ones: 7, 13, and so on up to 61.
      const CodeRunResult result = runOnCodes(std::vector<cv::Mat>(61, frame), {});
      EXPECT_EQ(result.run.status, 255) << result.run.err;
      ASSERT_EQ(result.lines.size(), 10u) << result.run.err;
      for (const nlohmann::json& line : result.lines) {
        // Exactly one target, so the tags of a code must not also show up as targets of their own.
        ASSERT_EQ(line["targets"].size(), 1u) << line.dump();
        const nlohmann::json& code = line["targets"][0];
        EXPECT_EQ(code["code"], octal(tags));
        EXPECT_EQ(code["sig"], number);
        EXPECT_LE(angleApart(code["angle"].get<int>(), angle), 3.0) << line.dump();
        EXPECT_EQ(line["steer"], code["id"]) << "steered toward";
      }
      // Without this, the loop below would pass on a run that delivered no blocks.
      ASSERT_FALSE(result.blocks.empty()) << "no blocks on the UART\n" << result.run.err;
      for (const std::vector<Block>& blocks : result.blocks) {
        ASSERT_EQ(blocks.size(), 1u);
        EXPECT_EQ(blocks[0].signature, number);
        EXPECT_LE(angleApart(blocks[0].angle, angle), 3.0);
      }
    }
  }
}

TEST(ColourCodesEndToEnd, ARegionLeavesTheCodeOutsideItOut) {
  cv::Mat frame = groundFrame();
  drawCode(frame, cv::Point2d(160, 360), 0, {1, 2}, 40);  // in the lower half
  drawCode(frame, cv::Point2d(480, 100), 90, {1, 3}, 40);  // in the upper half: left out
  // The run without a region shows that both codes are detectable, so the region alone explains
  // the missing one below.
  const CodeRunResult whole = runOnCodes(std::vector<cv::Mat>(61, frame), {});
  ASSERT_FALSE(whole.lines.empty()) << whole.run.err;
  EXPECT_EQ(whole.lines[0]["targets"].size(), 2u) << whole.lines[0].dump();
  const CodeRunResult lower = runOnCodes(std::vector<cv::Mat>(61, frame), {"--region", "0,240,640,240"});
  EXPECT_EQ(lower.run.status, 255) << lower.run.err;
  EXPECT_NE(lower.run.out.find("\nregion: 0,240,640,240\n"), std::string::npos) << lower.run.out;
  ASSERT_EQ(lower.lines.size(), 10u) << lower.run.err;
  for (const nlohmann::json& line : lower.lines) {
    ASSERT_EQ(line["targets"].size(), 1u) << line.dump();
    EXPECT_EQ(line["targets"][0]["code"], "12");
    // Counted from the region's top edge, y would be 360 - 240 = 120.
    EXPECT_NEAR(line["targets"][0]["y"].get<double>(), 360, 2) << "in the frame's coordinates";
  }
  for (const std::vector<Block>& blocks : lower.blocks) {
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].signature, 10);
  }
}

TEST(ColourCodesEndToEnd, ARegionOutsideTheFrameEndsTheRunWithOneLine) {
  TempDir clip, work;
  const std::string source = writePngImages(clip.path, std::vector<cv::Mat>(13, groundFrame()));
  // The region is one pixel too wide: 600 + 41 = 641, past the frame's 640.
  const RunResult run = runHuepilot({"--camera", source, "--region", "600,0,41,10", "1", "2", "3", "4", "5", "6", "0"},
                                    RunOptions{work.path});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("huepilot: --region 600,0,41,10 does not lie inside the 640x480 frame\n"), std::string::npos)
      << run.err;
}

}  // namespace

// huepilot with two colour signatures, end to end on a still clip, against
// the same run with the positional window alone: blob.jpg marks every
// signature's targets and leaves signature 1's rendering as the one-window
// run draws it, and the --stats line counts each signature's targets while
// the one-window line names none.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "support/test_app_support.h"
#include "support/two_colour_still.h"

namespace {

const cv::Size frameSize = stillSize;
// As greenWindow, with debugMode 1 for the snapshots.
const std::vector<std::string> greenDebugWindow = {"40", "80", "100", "255", "100", "255", "1"};

// 19 frames of both targets standing still: 7, 13 and 19 processed.
std::string stillClip(const std::string& dir) { return writePngImages(dir, std::vector<cv::Mat>(19, twoColourFrame())); }

struct SnapshotRun {
  RunResult result;
  cv::Mat blobPicture;
};

SnapshotRun runOn(const std::string& clip, const std::string& dir, std::vector<std::string> options) {
  options.insert(options.end(), {"--stats", "1000", "--camera", clip});
  options.insert(options.end(), greenDebugWindow.begin(), greenDebugWindow.end());
  SnapshotRun run;
  run.result = runHuepilot(options, RunOptions{dir});
  run.blobPicture = cv::imread(dir + "/blob.jpg", cv::IMREAD_COLOR);
  return run;
}

// Where a target's marks may change the picture: the box five pixels
// outside the blob and its ID above it, widened by a JPEG block (16 pixels)
// each way, as a change spreads through the block it lies in.
void excludeMarks(cv::Mat& excluded, const cv::Rect& target) {
  const cv::Rect box(target.x - 8, target.y - 8, target.width + 16, target.height + 16);
  cv::rectangle(excluded, box, cv::Scalar(255), 6);
  cv::rectangle(excluded, cv::Rect(target.x - 10, target.y - 30, 60, 26), cv::Scalar(255), cv::FILLED);
}

TEST(SignatureSnapshots, BlobPictureMarksEverySignatureAndKeepsSignatureOnesRendering) {
  TempDir clipDir, oneDir, twoDir;
  ASSERT_FALSE(clipDir.path.empty() || oneDir.path.empty() || twoDir.path.empty());
  const std::string clip = stillClip(clipDir.path);
  const SnapshotRun one = runOn(clip, oneDir.path, {});
  const SnapshotRun two = runOn(clip, twoDir.path, {"--signature", blueSignature});
  ASSERT_EQ(one.result.status, 255) << one.result.err;
  ASSERT_EQ(two.result.status, 255) << two.result.err;
  ASSERT_EQ(one.blobPicture.size(), frameSize);
  ASSERT_EQ(two.blobPicture.size(), frameSize);

  // Signature 2's blue target is boxed in its window's colour, blue, with
  // its ID above; the one-window run draws nothing there.
  EXPECT_GE(markRows(two.blobPicture, blueTarget, 0), 30);
  EXPECT_EQ(markRows(one.blobPicture, blueTarget, 0), 0);
  // And signature 1's green target in green.
  EXPECT_GE(markRows(two.blobPicture, greenTarget, 1), 30);
  cv::Mat idPixels;
  cv::absdiff(two.blobPicture(cv::Rect(blueTarget.x - 5, blueTarget.y - 24, 20, 16)),
              one.blobPicture(cv::Rect(blueTarget.x - 5, blueTarget.y - 24, 20, 16)), idPixels);
  EXPECT_GT(cv::countNonZero(idPixels.reshape(1) > 60), 10) << "no ID above the blue target";

  // Everywhere else, the pictures are the same to the byte, signature 1's
  // painted blob, its cross and its box among them.
  cv::Mat excluded = cv::Mat::zeros(frameSize, CV_8U);
  excludeMarks(excluded, greenTarget);
  excludeMarks(excluded, blueTarget);
  cv::dilate(excluded, excluded, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(33, 33)));
  cv::Mat difference;
  cv::absdiff(one.blobPicture, two.blobPicture, difference);
  std::vector<cv::Mat> channels;
  cv::split(difference, channels);
  const cv::Mat anyChannel = (channels[0] | channels[1] | channels[2]) > 0;
  EXPECT_EQ(cv::countNonZero(anyChannel & ~excluded), 0);
  // What is compared holds the middle of signature 1's rendered blob.
  EXPECT_EQ(cv::countNonZero(excluded(cv::Rect(90, 90, 20, 20))), 0);
}

TEST(SignatureSnapshots, TheStatsLineCountsEachSignaturesTargetsOnlyWithSignatures) {
  TempDir clipDir, oneDir, twoDir;
  ASSERT_FALSE(clipDir.path.empty() || oneDir.path.empty() || twoDir.path.empty());
  const std::string clip = stillClip(clipDir.path);
  const SnapshotRun one = runOn(clip, oneDir.path, {});
  const SnapshotRun two = runOn(clip, twoDir.path, {"--signature", blueSignature, "--signature", "0,10,200,255,200,255"});
  const std::regex statsLine("stats: 3 frames, [0-9.]+ frames/s, processing median [0-9.]+ ms max [0-9.]+ ms, "
                             "commands sent 3 dropped 0, blobs 1(, capture to command median [0-9.]+ ms max "
                             "[0-9.]+ ms)?(.*)");
  std::smatch match;
  const std::vector<std::string> oneLines = lines(one.result.err), twoLines = lines(two.result.err);
  ASSERT_FALSE(oneLines.empty());
  ASSERT_FALSE(twoLines.empty());
  ASSERT_TRUE(std::regex_match(oneLines.back(), match, statsLine)) << one.result.err;
  EXPECT_EQ(match[2], "");
  ASSERT_TRUE(std::regex_match(twoLines.back(), match, statsLine)) << two.result.err;
  EXPECT_EQ(match[2], ", targets per signature 1=1 2=1 3=0");
}

}  // namespace

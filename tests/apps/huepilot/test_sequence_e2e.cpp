// huepilot on a PNG image sequence whose pictures change size: a processed
// frame of another size than the first ends the run with the documented
// error, never steering on a previous picture.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "support/test_app_support.h"

namespace {

TEST(ImageSequence, AProcessedPictureOfAnotherSizeEndsTheRun) {
  // Frame 1 sizes the images; 7, 13 and 19 are processed. Frame 13 is
  // larger, with the target moved (so that the previous picture would steer
  // differently).
  TempDir clip;
  std::vector<cv::Mat> pictures;
  for (int n = 1; n <= 19; ++n) {
    pictures.push_back(n == 13 ? drawFrame(cv::Size(80, 60), ClipFrame{{cv::Rect(50, 30, 20, 20)}})
                               : drawFrame(cv::Size(64, 48), ClipFrame{{cv::Rect(2, 2, 20, 20)}}));
  }
  const std::string source = writePngImages(clip.path, pictures);
  TempDir work;
  RunOptions options;
  options.workdir = work.path;
  const RunResult run = runHuepilot({"--camera", source, "50", "70", "120", "-1", "100", "255", "0"}, options);
  EXPECT_EQ(run.status, 255) << run.err;
  // The target centred on (11.5, 11.5) of the 64x48 frames: bearing 216.52,
  // command -36 - 50 = -86; sent for frame 7 only.
  EXPECT_EQ(commands(run.serial), std::vector<std::string>{"D,-86,86\r\n"});
  const std::vector<std::string> err = lines(run.err);
  ASSERT_FALSE(err.empty());
  EXPECT_EQ(err.back(),
            "frame not grabbed properly: 80x60 with 3 channels of 8 bits, expected 64x48 like the first frame, with 3 "
            "channels of 8 bits");
}

// A grey sequence and one with alpha steer as their colour equivalents do:
// grey pictures read as three equal channels, the alpha channel dropped.
TEST(ImageSequence, GreyAndAlphaPicturesSteerAsTheirColourEquivalents) {
  struct Case {
    const char* name;
    std::vector<std::string> window;
    cv::Mat (*picture)(int n, bool colourEquivalent);
  };
  // The target moves right by 3 pixels a frame, so each command differs.
  const Case cases[] = {
      {"grey", {"0", "180", "0", "40", "220", "255"},
       [](int n, bool colourEquivalent) {
         cv::Mat grey;
         cv::cvtColor(drawFrame(cv::Size(96, 48), ClipFrame{}), grey, cv::COLOR_BGR2GRAY);
         cv::rectangle(grey, cv::Rect(4 + 3 * n, 14, 16, 16), cv::Scalar(250), cv::FILLED);
         if (!colourEquivalent) return grey;
         cv::Mat colour;
         cv::cvtColor(grey, colour, cv::COLOR_GRAY2BGR);
         return colour;
       }},
      {"alpha", {"50", "70", "120", "-1", "100", "255"},
       [](int n, bool colourEquivalent) {
         const cv::Mat colour = drawFrame(cv::Size(96, 48), ClipFrame{{cv::Rect(4 + 3 * n, 14, 16, 16)}});
         if (colourEquivalent) return colour;
         cv::Mat alpha(colour.size(), CV_8UC1);
         for (int y = 0; y < alpha.rows; ++y) alpha.row(y).setTo(cv::Scalar(5 * y));  // not all opaque
         cv::Mat withAlpha;
         cv::merge(std::vector<cv::Mat>{colour, alpha}, withAlpha);
         return withAlpha;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult runs[2];
    for (int equivalent = 0; equivalent < 2; ++equivalent) {
      std::vector<cv::Mat> pictures;
      for (int n = 1; n <= 19; ++n) pictures.push_back(c.picture(n, equivalent == 1));
      TempDir clip, work;
      const std::string source = writePngImages(clip.path, pictures);
      std::vector<std::string> args = {"--camera", source};
      args.insert(args.end(), c.window.begin(), c.window.end());
      args.push_back("0");
      runs[equivalent] = runHuepilot(args, RunOptions{work.path});
    }
    EXPECT_EQ(runs[0].status, 255) << runs[0].err;
    EXPECT_EQ(runs[0].err, runs[1].err);
    // Frames 7, 13 and 19, each steering toward the target where it is.
    const std::vector<std::string> sent = commands(runs[1].serial);
    ASSERT_EQ(sent.size(), 3u) << runs[1].err;
    EXPECT_NE(sent[0], stopCommand);
    EXPECT_NE(sent[0], sent[2]);
    EXPECT_EQ(runs[0].serial, runs[1].serial);
  }
}

}  // namespace

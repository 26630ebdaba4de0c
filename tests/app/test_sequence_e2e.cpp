// huepilot on a PNG image sequence whose pictures change size: a processed
// frame of another size than the first ends the run with the documented
// error, never steering on a previous picture.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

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

}  // namespace

// The tuning core on the test picture.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include "tuning.h"
#include "tuning_picture.h"

TEST(TuningPicture, Dump) {
  const TuningPicture p = makeTuningPicture();
  cv::imwrite("/tmp/wt-tune-picture.png", p.bgr);
}

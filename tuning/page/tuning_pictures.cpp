#include "tuning/page/tuning_pictures.h"

#include <memory>
#include <string>
#include <vector>

#include "io/snapshot.h"

namespace {

const int jpegQuality = 80;

std::shared_ptr<const std::string> encodeJpeg(const cv::Mat& image) {
  return std::make_shared<const std::string>(
      jpegEncode(image.data, image.channels(), image.cols, image.rows, static_cast<int>(image.step), jpegQuality));
}

}  // namespace

void encodeTuningPictures(cv::Mat& overlay, const cv::Mat& mask, const TuningResult& result,
                          TuningFrame& published) {
  drawTuningOverlay(overlay, result);
  published.overlayJpeg = encodeJpeg(overlay);
  published.maskJpeg = encodeJpeg(mask);
  published.blobCount = result.blobCount;
  published.command = result.command;
}

/*
 * Turns one tuning result into what viewers receive: the overlay and mask as JPEG bytes, with the
 * blob count and command beside them.
 */
#include "server/tuning_pictures.h"

#include <memory>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

namespace {

const int jpegQuality = 80;

std::shared_ptr<const std::string> encodeJpeg(const cv::Mat& image) {
  std::vector<uchar> bytes;
  cv::imencode(".jpg", image, bytes, {cv::IMWRITE_JPEG_QUALITY, jpegQuality});
  return std::make_shared<const std::string>(bytes.begin(), bytes.end());
}

}  // namespace

void encodeTuningPictures(cv::Mat& overlay, const cv::Mat& mask, const TuningResult& result,
                          TuningFrame& published) {
  // Draws into the caller's image, so the caller must pass a copy if it still needs the plain
  // picture.
  drawTuningOverlay(overlay, result);
  published.overlayJpeg = encodeJpeg(overlay);
  published.maskJpeg = encodeJpeg(mask);
  published.blobCount = result.blobCount;
  published.command = result.command;
}

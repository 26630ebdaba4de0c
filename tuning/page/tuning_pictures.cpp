/*
 * Turns one processed frame into the JPEGs and counts its viewers share. Pictures are encoded once
 * into constant strings behind shared pointers, so handing a frame on copies no JPEG data.
 * Signatures beyond the first get their masks by running the grabbed picture through a pipeline
 * kept for each.
 */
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

void publishSignatureViews(std::vector<std::unique_ptr<FramePipeline>>& roads, const cv::Mat& picture,
                           const cv::Rect& region, const std::vector<ColourWindow>& windows,
                           const std::vector<TargetReport>& targets, TuningFrame& published) {
  for (std::size_t k = 1; k < windows.size(); ++k) {
    if (roads.size() < k) roads.emplace_back(new FramePipeline);
    FramePipeline& road = *roads[k - 1];
    // Setup is repeated only when the picture's size differs from the pipeline's; window and
    // region are assigned for every frame.
    if (road.working.size() != picture.size()) setUpFramePipeline(road, picture.size(), windows[k]);
    road.window = windows[k];
    road.region = region;
    processFrame(road, picture);
    published.signatureMaskJpegs.push_back(encodeJpeg(road.mask));
  }
  published.signatureTargets.assign(windows.size(), 0);
  for (const TargetReport& target : targets) {
    // A signature of 0 wraps to a huge index here, which the bounds test below turns away.
    const std::size_t k = static_cast<std::size_t>(target.signature) - 1;
    if (target.lost == 0 && k < windows.size()) ++published.signatureTargets[k];
  }
}

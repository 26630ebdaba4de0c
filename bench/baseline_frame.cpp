/*
 * Runs a frame through the plain OpenCV steps, with the colour window turned into inRange bounds,
 * then labels, filters by area, paints and picks the largest blob. Painting reads and writes the
 * working image, so the mask must be finished before it.
 */
#include "baseline_frame.h"

#include <opencv2/imgproc.hpp>

#include "baseline_blob.h"

namespace {

// Bounds above 255 select what 256 selects; OpenCV would round larger ones
// to int and may wrap them.
double rangeBound(unsigned int bound) { return bound > 256u ? 256.0 : static_cast<double>(bound); }

}  // namespace

const CvBlob* baselineProcessFrame(FramePipeline& pipeline, const cv::Mat& frame) {
  const ColourWindow& w = pipeline.window;
  // inRange includes both ends. With 8-bit channels, a lower bound of 300 becomes 256 and matches
  // nothing, while an upper bound of 300 becomes 256 and excludes nothing.
  const cv::Scalar lower(rangeBound(w.hMin), rangeBound(w.sMin), rangeBound(w.vMin), 0.0);
  const cv::Scalar upper(rangeBound(w.hMax), rangeBound(w.sMax), rangeBound(w.vMax), 0.0);
  frame.copyTo(pipeline.working);
  cv::cvtColor(pipeline.working, pipeline.hsv, cv::COLOR_BGR2HSV);
  cv::inRange(pipeline.hsv, lower, upper, pipeline.mask);
  cv::medianBlur(pipeline.mask, pipeline.mask, medianSize);
  cv::GaussianBlur(pipeline.mask, pipeline.mask, cv::Size(gaussianSize, gaussianSize), 0, 0, cv::BORDER_REPLICATE);

  baselineLabel(&pipeline.maskImage, &pipeline.labelImage, pipeline.blobs);
  cvFilterByArea(pipeline.blobs, pipeline.minArea, pipeline.maxArea);
  baselineRenderBlobs(&pipeline.labelImage, pipeline.blobs, &pipeline.workingImage, &pipeline.workingImage,
                      renderMode, 1.0);

  const CvLabel largest = cvGreaterBlob(pipeline.blobs);
  return largest == 0 ? NULL : pipeline.blobs.find(largest)->second;
}

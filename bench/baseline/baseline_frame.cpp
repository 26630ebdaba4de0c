/*
 * Takes one frame from colour conversion through masking, smoothing, labelling, area filtering and
 * painting, and returns the largest blob left. Each stage works on what the previous one stored in
 * the pipeline, so their order is fixed.
 */
#include "bench/baseline/baseline_frame.h"

#include <opencv2/imgproc.hpp>

#include "bench/baseline/baseline_blob.h"

const CvBlob* baselineProcessFrame(FramePipeline& pipeline, const cv::Mat& frame) {
  // The HSV image is allocated on the first call and reused, as the first
  // road allocated it once.
  static thread_local cv::Mat hsv;
  frame.copyTo(pipeline.working);
  cv::cvtColor(pipeline.working, hsv, cv::COLOR_BGR2HSV);
  colourWindowMask(hsv, pipeline.window, pipeline.mask);
  cv::medianBlur(pipeline.mask, pipeline.mask, medianSize);
  cv::GaussianBlur(pipeline.mask, pipeline.mask, cv::Size(gaussianSize, gaussianSize), 0, 0, cv::BORDER_REPLICATE);

  baselineLabel(&pipeline.maskImage, &pipeline.labelImage, pipeline.blobs);
  cvFilterByArea(pipeline.blobs, pipeline.minArea, pipeline.maxArea);
  baselineRenderBlobs(&pipeline.labelImage, pipeline.blobs, &pipeline.workingImage, &pipeline.workingImage,
                      renderMode, 1.0);

  const CvLabel largest = cvGreaterBlob(pipeline.blobs);
  // Label 0 means no blob was left, so find is called just for a label taken from the map.
  return largest == 0 ? NULL : pipeline.blobs.find(largest)->second;
}

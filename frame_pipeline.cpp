#include "frame_pipeline.h"

#include <opencv2/imgproc.hpp>

namespace {

// A colour-window bound as the range test takes it. The channels are 8-bit,
// so every bound above 255 selects the same pixels as 256 (-1, that is
// 4294967295, is no upper limit, or an empty window as a lower bound).
// Passing such a bound on unchanged is not safe: OpenCV rounds bounds to int,
// and one past INT_MAX comes out as INT_MIN on x86, inverting the test.
double rangeBound(unsigned int bound) { return bound > 256u ? 256.0 : static_cast<double>(bound); }

void releaseBlobs(CvBlobs& blobs) {
  for (CvBlobs::iterator it = blobs.begin(); it != blobs.end(); ++it) delete it->second;
  blobs.clear();
}

}  // namespace

FramePipeline::~FramePipeline() { releaseBlobs(blobs); }

void setUpFramePipeline(FramePipeline& pipeline, cv::Size size, const ColourWindow& window) {
  pipeline.window = window;
  pipeline.minArea = defaultMinBlobArea;
  pipeline.maxArea = defaultMaxBlobArea;
  pipeline.working.create(size, CV_8UC3);
  pipeline.hsv.create(size, CV_8UC3);
  pipeline.mask.create(size, CV_8UC1);
  // Depth code 32 with one channel is the label image's format.
  pipeline.labels.create(size, CV_32FC1);
  pipeline.workingImage = cvIplImage(pipeline.working);
  pipeline.maskImage = cvIplImage(pipeline.mask);
  pipeline.labelImage = cvIplImage(pipeline.labels);
  releaseBlobs(pipeline.blobs);
}

bool fitsPipeline(const FramePipeline& pipeline, const cv::Mat& frame) {
  return frame.type() == CV_8UC3 && frame.size() == pipeline.working.size();
}

const CvBlob* processFrame(FramePipeline& pipeline, const cv::Mat& frame) {
  // Every call below writes an output of the size and type it already has,
  // so none of them reallocates the images the headers point into.
  const ColourWindow& w = pipeline.window;
  const cv::Scalar lower(rangeBound(w.hMin), rangeBound(w.sMin), rangeBound(w.vMin), 0.0);
  const cv::Scalar upper(rangeBound(w.hMax), rangeBound(w.sMax), rangeBound(w.vMax), 0.0);
  frame.copyTo(pipeline.working);
  cv::cvtColor(pipeline.working, pipeline.hsv, cv::COLOR_BGR2HSV);
  cv::inRange(pipeline.hsv, lower, upper, pipeline.mask);  // 255 inside, both bounds included
  cv::medianBlur(pipeline.mask, pipeline.mask, medianSize);
  cv::GaussianBlur(pipeline.mask, pipeline.mask, cv::Size(gaussianSize, gaussianSize), 0, 0, cv::BORDER_REPLICATE);

  cvLabel(&pipeline.maskImage, &pipeline.labelImage, pipeline.blobs);
  cvFilterByArea(pipeline.blobs, pipeline.minArea, pipeline.maxArea);
  cvRenderBlobs(&pipeline.labelImage, pipeline.blobs, &pipeline.workingImage, &pipeline.workingImage, renderMode,
                1.0);

  const CvLabel largest = cvGreaterBlob(pipeline.blobs);
  return largest == 0 ? NULL : pipeline.blobs.find(largest)->second;
}

#include "frame_pipeline.h"

#include <algorithm>

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>

#include "colour_window_table.h"
#include "mask_gaussian.h"
#include "mask_median.h"

static_assert(medianSize == 7, "the mask median is the 7x7 one");

namespace {

// A colour-window bound as the range test takes it. The channels are 8-bit,
// so every bound above 255 selects the same pixels as 256 (-1, that is
// 4294967295, is no upper limit, or an empty window as a lower bound).
// Passing such a bound on unchanged is not safe: OpenCV rounds bounds to int,
// and one past INT_MAX comes out as INT_MIN on x86, inverting the test.
double rangeBound(unsigned int bound) { return bound > 256u ? 256.0 : static_cast<double>(bound); }

// The mask of a hue window round the circle, hue >= hFrom or hue <= hTo,
// with saturation and value in [sLo, sHi] and [vLo, vHi]. One pass over the
// image, as fast as a plain range test: the union is taken per pixel, in
// vector registers where the processor has them, instead of two range tests
// and an OR over whole images. Without them, three 256-entry tables answer
// each channel's test with one load.
void wrappedHueMask(const cv::Mat& hsv, uchar hFrom, uchar hTo, uchar sLo, uchar sHi, uchar vLo, uchar vHi,
                    cv::Mat& mask) {
  uchar hueIn[256], satIn[256], valIn[256];
  for (int i = 0; i < 256; ++i) {
    hueIn[i] = (i >= hFrom || i <= hTo) ? 255 : 0;
    satIn[i] = (i >= sLo && i <= sHi) ? 255 : 0;
    valIn[i] = (i >= vLo && i <= vHi) ? 255 : 0;
  }
  const bool flat = hsv.isContinuous() && mask.isContinuous();
  const int rows = flat ? 1 : hsv.rows;
  const int cols = flat ? hsv.rows * hsv.cols : hsv.cols;
  for (int y = 0; y < rows; ++y) {
    const uchar* src = hsv.ptr<uchar>(y);
    uchar* dst = mask.ptr<uchar>(y);
    int x = 0;
#if CV_SIMD128
    const cv::v_uint8x16 hf = cv::v_setall_u8(hFrom), ht = cv::v_setall_u8(hTo);
    const cv::v_uint8x16 sl = cv::v_setall_u8(sLo), sh = cv::v_setall_u8(sHi);
    const cv::v_uint8x16 vl = cv::v_setall_u8(vLo), vh = cv::v_setall_u8(vHi);
    for (; x + 16 <= cols; x += 16) {
      cv::v_uint8x16 h, s, v;
      cv::v_load_deinterleave(src + 3 * x, h, s, v);
      cv::v_store(dst + x, ((h >= hf) | (h <= ht)) & (s >= sl) & (s <= sh) & (v >= vl) & (v <= vh));
    }
#endif
    for (; x < cols; ++x) {
      dst[x] = hueIn[src[3 * x]] & satIn[src[3 * x + 1]] & valIn[src[3 * x + 2]];
    }
  }
}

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
  pipeline.mask.create(size, CV_8UC1);
  // Depth code 32 with one channel is the label image's format.
  pipeline.labels.create(size, CV_32FC1);
  pipeline.workingImage = cvIplImage(pipeline.working);
  pipeline.maskImage = cvIplImage(pipeline.mask);
  pipeline.labelImage = cvIplImage(pipeline.labels);
  releaseBlobs(pipeline.blobs);
  // Built here, so that the first frame does not wait for it.
  colourWindowTableFor(window);
}

bool fitsPipeline(const FramePipeline& pipeline, const cv::Mat& frame) {
  return frame.type() == CV_8UC3 && frame.size() == pipeline.working.size();
}

void colourWindowMask(const cv::Mat& hsv, const ColourWindow& w, cv::Mat& mask) {
  if (!w.hueWrap || w.hMin <= w.hMax || w.hMin > 255) {
    // A plain window. Wrapped with hMin above every 8-bit hue, only
    // hue <= hMax is left of it, which is plain as well.
    const unsigned int hMin = w.hueWrap && w.hMin > w.hMax ? 0u : w.hMin;
    const cv::Scalar lower(rangeBound(hMin), rangeBound(w.sMin), rangeBound(w.vMin), 0.0);
    const cv::Scalar upper(rangeBound(w.hMax), rangeBound(w.sMax), rangeBound(w.vMax), 0.0);
    cv::inRange(hsv, lower, upper, mask);  // 255 inside, both bounds included
    return;
  }
  mask.create(hsv.size(), CV_8UC1);
  // Here hMax < hMin <= 255, so both hue bounds fit in 8 bits.
  if (w.sMin > w.sMax || w.vMin > w.vMax || w.sMin > 255 || w.vMin > 255) {
    mask.setTo(0);
    return;
  }
  wrappedHueMask(hsv, static_cast<uchar>(w.hMin), static_cast<uchar>(w.hMax), static_cast<uchar>(w.sMin),
                 static_cast<uchar>(std::min(w.sMax, 255u)), static_cast<uchar>(w.vMin),
                 static_cast<uchar>(std::min(w.vMax, 255u)), mask);
}

const CvBlob* processFrame(FramePipeline& pipeline, const cv::Mat& frame) {
  // Every call below writes an output of the size and type it already has,
  // so none of them reallocates the images the headers point into.
  frame.copyTo(pipeline.working);
  // The colour window in one lookup per pixel: the table holds, for every
  // colour, what cv::cvtColor to HSV followed by colourWindowMask gives (255
  // inside, both bounds included).
  colourWindowTableMask(pipeline.working, colourWindowTableFor(pipeline.window), pipeline.mask);
  // The mask is strictly 0/255 here, so its median is the majority vote,
  // the same as cv::medianBlur(mask, mask, medianSize) bit for bit; and the
  // Gaussian can change only the pixels near the median's foreground, so it
  // is applied there alone, with the same result as over the whole mask.
  cv::Rect foreground;
  binaryMaskMedian7(pipeline.mask, pipeline.mask, &foreground);
  gaussianBlurAround(pipeline.mask, foreground, gaussianSize);

  cvLabel(&pipeline.maskImage, &pipeline.labelImage, pipeline.blobs);
  cvFilterByArea(pipeline.blobs, pipeline.minArea, pipeline.maxArea);
  cvRenderBlobs(&pipeline.labelImage, pipeline.blobs, &pipeline.workingImage, &pipeline.workingImage, renderMode,
                1.0);

  const CvLabel largest = cvGreaterBlob(pipeline.blobs);
  return largest == 0 ? NULL : pipeline.blobs.find(largest)->second;
}

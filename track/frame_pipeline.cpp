#include "track/frame_pipeline.h"

#include <opencv2/imgproc.hpp>

#include "track/colour_window_table.h"
#include "track/mask_gaussian.h"
#include "track/mask_median.h"

static_assert(medianSize == 7, "the mask median is the 7x7 one");

void deleteBlobRecords(CvBlobs& blobs) {
  for (CvBlobs::iterator it = blobs.begin(); it != blobs.end(); ++it) delete it->second;
  blobs.clear();
}

FramePipeline::~FramePipeline() { deleteBlobRecords(blobs); }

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
  deleteBlobRecords(pipeline.blobs);
  // Built here, so that the first frame does not wait for it.
  colourWindowTableFor(window);
}

bool fitsPipeline(const FramePipeline& pipeline, const cv::Mat& frame) {
  return frame.type() == CV_8UC3 && frame.size() == pipeline.working.size();
}


const CvBlob* processFrame(FramePipeline& pipeline, const cv::Mat& frame) {
  // Every call below writes an output of the size and type it already has,
  // so none of them reallocates the images the headers point into.
  // The copy into the working image and the colour window in one pass over
  // the frame: the window's tables give, for every colour, what cv::cvtColor
  // to HSV followed by colourWindowMask gives (255 inside, both bounds
  // included).
  colourWindowTableMask(frame, colourWindowTableFor(pipeline.window), pipeline.mask,
                        pipeline.drawsPicture ? &pipeline.working : nullptr);
  return processMask(pipeline);
}

const CvBlob* processMask(FramePipeline& pipeline) {
  // The mask is strictly 0/255 here, so its median is the majority vote,
  // the same as cv::medianBlur(mask, mask, medianSize) bit for bit; and the
  // Gaussian can change only the pixels near the median's foreground, so it
  // is applied there alone, with the same result as over the whole mask.
  cv::Rect foreground;
  binaryMaskMedian7(pipeline.mask, pipeline.mask, &foreground);
  gaussianBlurAround(pipeline.mask, foreground, gaussianSize);

  cvLabel(&pipeline.maskImage, &pipeline.labelImage, pipeline.blobs);
  cvFilterByArea(pipeline.blobs, pipeline.minArea, pipeline.maxArea);
  if (pipeline.drawsPicture) {
    cvRenderBlobs(&pipeline.labelImage, pipeline.blobs, &pipeline.workingImage, &pipeline.workingImage, renderMode,
                  1.0);
  }

  const CvLabel largest = cvGreaterBlob(pipeline.blobs);
  return largest == 0 ? NULL : pipeline.blobs.find(largest)->second;
}

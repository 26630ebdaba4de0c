#include "track/frame_pipeline.h"

#include <opencv2/imgproc.hpp>

#include "blob_records.h"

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


cv::Rect testedPart(const FramePipeline& pipeline) {
  const cv::Rect whole(cv::Point(), pipeline.working.size());
  return pipeline.region.empty() ? whole : pipeline.region & whole;
}

void moveBlob(CvBlob& b, unsigned int dx, unsigned int dy) {
  const double x = dx, y = dy, area = b.area;
  b.m11 += y * b.m10 + x * b.m01 + x * y * area;
  b.m20 += 2 * x * b.m10 + x * x * area;
  b.m02 += 2 * y * b.m01 + y * y * area;
  b.m10 += x * area;
  b.m01 += y * area;
  b.centroid.x = b.m10 / area;
  b.centroid.y = b.m01 / area;
  b.minx += dx;
  b.maxx += dx;
  b.miny += dy;
  b.maxy += dy;
}

cv::Rect labelSmoothedMask(const cv::Mat& mask, const cv::Rect& foreground, cv::Point offset, CvBlobs& blobs) {
  if (foreground.empty()) {
    deleteBlobRecords(blobs);
    return cv::Rect();
  }
  const int reach = gaussianSize / 2;
  const cv::Rect region = cv::Rect(foreground.tl() - cv::Point(reach, reach), foreground.br() + cv::Point(reach, reach)) &
                          cv::Rect(cv::Point(), mask.size());
  IplImage regionMask = cvIplImage(mask(region));
  labelBlobRecords(&regionMask, blobs);
  const unsigned int dx = static_cast<unsigned int>(region.x + offset.x);
  const unsigned int dy = static_cast<unsigned int>(region.y + offset.y);
  for (CvBlobs::iterator it = blobs.begin(); it != blobs.end(); ++it) moveBlob(*it->second, dx, dy);
  return region;
}

namespace {

// Labels the smoothed mask of part (the whole frame or the region) into
// the pipeline's blobs, in the frame's coordinates, area-filtered, and
// returns the largest. The label image is written only for the picture,
// which alone reads it: then the blobs are drawn into the working image's
// part before they are moved (their central moments, computed when the
// rendering draws their axes, stay as they are: a move leaves them the
// same).
const CvBlob* labelPart(FramePipeline& pipeline, const cv::Mat& mask, const cv::Rect& part,
                        const cv::Rect& foreground) {
  if (pipeline.drawsPicture) {
    IplImage maskImage = cvIplImage(mask);
    IplImage labelImage = cvIplImage(pipeline.labels(part));
    IplImage workingImage = cvIplImage(pipeline.working(part));
    cvLabel(&maskImage, &labelImage, pipeline.blobs);
    cvFilterByArea(pipeline.blobs, pipeline.minArea, pipeline.maxArea);
    cvRenderBlobs(&labelImage, pipeline.blobs, &workingImage, &workingImage, renderMode, 1.0);
    if (part.x != 0 || part.y != 0) {
      for (CvBlobs::iterator it = pipeline.blobs.begin(); it != pipeline.blobs.end(); ++it) {
        moveBlob(*it->second, static_cast<unsigned int>(part.x), static_cast<unsigned int>(part.y));
      }
    }
  } else {
    labelSmoothedMask(mask, foreground, part.tl(), pipeline.blobs);
    cvFilterByArea(pipeline.blobs, pipeline.minArea, pipeline.maxArea);
  }
  const CvLabel largest = cvGreaterBlob(pipeline.blobs);
  return largest == 0 ? NULL : pipeline.blobs.find(largest)->second;
}

// processMask on the part of the images that is the region: the road of a
// frame cut to the region, whose blobs are then moved to the frame's
// coordinates. The region's mask is smoothed as an image of its own, so
// that its border is replicated as a cut frame's would be, and put back for
// the mask's viewers.
const CvBlob* processRegionMask(FramePipeline& pipeline, const cv::Rect& part) {
  cv::Mat& mask = pipeline.regionMask;
  pipeline.mask(part).copyTo(mask);
  cv::Rect foreground;
  binaryMaskMedian7(mask, mask, &foreground);
  gaussianBlurAround(mask, foreground, gaussianSize);
  mask.copyTo(pipeline.mask(part));
  return labelPart(pipeline, mask, part, foreground);
}

}  // namespace

const CvBlob* processFrame(FramePipeline& pipeline, const cv::Mat& frame) {
  if (!pipeline.region.empty()) {
    // Outside the region nothing is tested: the frame is only copied.
    const cv::Rect part = testedPart(pipeline);
    if (pipeline.drawsPicture) frame.copyTo(pipeline.working);
    pipeline.mask.setTo(0);
    cv::Mat mask = pipeline.mask(part);
    colourWindowTableMask(frame(part), colourWindowTableFor(pipeline.window), mask);
    return processMask(pipeline);
  }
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
  if (!pipeline.region.empty()) return processRegionMask(pipeline, testedPart(pipeline));
  // The mask is strictly 0/255 here, so its median is the majority vote,
  // the same as cv::medianBlur(mask, mask, medianSize) bit for bit; and the
  // Gaussian can change only the pixels near the median's foreground, so it
  // is applied there alone, with the same result as over the whole mask.
  cv::Rect foreground;
  binaryMaskMedian7(pipeline.mask, pipeline.mask, &foreground);
  gaussianBlurAround(pipeline.mask, foreground, gaussianSize);

  return labelPart(pipeline, pipeline.mask, cv::Rect(cv::Point(), pipeline.mask.size()), foreground);
}

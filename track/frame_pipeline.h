// The road of one processed frame, shared by every program: the colour
// window in HSV, the smoothing, the labelling into blobs, the area filter,
// the rendering and the choice of the largest blob.
#ifndef HUEPILOT_FRAME_PIPELINE_H
#define HUEPILOT_FRAME_PIPELINE_H

#include <opencv2/core.hpp>
#include <opencv2/core/types_c.h>

#include "blob.h"
#include "track/colour_window.h"

// Sizes of the two smoothing filters applied to the mask, in this order.
const int medianSize = 7;
const int gaussianSize = 9;
// Blobs whose area lies outside these bounds (inclusive) are dropped.
const unsigned int defaultMinBlobArea = 0;
const unsigned int defaultMaxBlobArea = 1000000;
// What the rendering draws: painted blobs, centroid crosses, boxes, axes.
const unsigned short renderMode = BLOB_DRAW_PAINT | BLOB_DRAW_CROSS | BLOB_DRAW_BOX | BLOB_DRAW_AXIS;


// The working images, sized once from the first frame and reused by every
// frame, with the blob set of the last processed frame. The IplImage headers
// look at the pixels of the matrices beside them.
struct FramePipeline {
  ColourWindow window;
  unsigned int minArea;
  unsigned int maxArea;
  // The part of the frame tested (--region); empty: all of it. Outside it
  // no pixel is looked at and the mask is 0: the blobs are those of the
  // frame cut to the region, in the frame's coordinates.
  cv::Rect region;
  cv::Mat regionMask;  // the region's mask as an image of its own, for the smoothing

  // The working image's picture, the frame with its blobs drawn in, is
  // made only when something reads it (snapshots, the page, the tuning
  // programs): without it, processFrame neither copies the frame nor renders
  // the blobs (nor computes their central moments, which only the drawing
  // asks for), nor writes the label image the rendering reads, and the
  // blobs, the mask and the decision are the same.
  bool drawsPicture = true;
  cv::Mat working;  // copy of the frame; the blobs are drawn into it
  cv::Mat mask;     // the colour window's mask, smoothed
  cv::Mat labels;   // one 32-bit label per pixel, written only for the picture
  IplImage workingImage;
  IplImage maskImage;
  IplImage labelImage;
  CvBlobs blobs;    // owns its records

  FramePipeline() = default;
  FramePipeline(const FramePipeline&) = delete;
  FramePipeline& operator=(const FramePipeline&) = delete;
  ~FramePipeline();
};

// Allocates the images for frames of size, with the default area bounds.
void setUpFramePipeline(FramePipeline& pipeline, cv::Size size, const ColourWindow& window);

// True when frame can go through a pipeline set up for frames of its size:
// 8-bit, three channels, blue-green-red.
bool fitsPipeline(const FramePipeline& pipeline, const cv::Mat& frame);


// Processes one frame (which must fit): copies it into the working image,
// thresholds it into the mask, smooths, labels, filters and renders. Returns
// the largest blob of the frame, or NULL when there is none; the record
// belongs to pipeline.blobs and lives until the next frame.
const CvBlob* processFrame(FramePipeline& pipeline, const cv::Mat& frame);

// processFrame after the colour window: smooths pipeline.mask (0/255),
// labels, filters and renders, and returns the largest blob or NULL.
const CvBlob* processMask(FramePipeline& pipeline);

// The part of the frame a frame of the pipeline is tested in: its region,
// or the whole frame.
cv::Rect testedPart(const FramePipeline& pipeline);

// A blob record labelled in a part of the frame moved to the frame's
// coordinates, by dx across and dy down. Its raw moments are exact integer
// sums, so the moved ones are too, and equal those of labelling the whole
// frame.
void moveBlob(CvBlob& blob, unsigned int dx, unsigned int dy);

// Labels the blobs of a smoothed mask (the median's 0/255 output, whose
// 255s lie in foreground, through the Gaussian) into blobs without a label
// image, over the part that can hold a nonzero pixel: foreground grown by
// the Gaussian's radius, cut to the mask. Nothing lies outside it, so the
// scan meets the runs of the whole mask in their order: the records are
// those of labelling it all, moved by offset (exact: their raw moments are
// integer sums). Returns the part labelled (empty with foreground).
cv::Rect labelSmoothedMask(const cv::Mat& mask, const cv::Rect& foreground, cv::Point offset, CvBlobs& blobs);

// Deletes every record of blobs and empties it.
void deleteBlobRecords(CvBlobs& blobs);

#endif

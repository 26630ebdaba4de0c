// The road of one processed frame as it was first written: OpenCV's colour
// conversion, the colour window's range test, OpenCV's median and Gaussian
// filters, then the plain
// labelling and paint pass of baseline_blob.h. The benchmarks time the frame
// unit against it, and the frame-level exactness test compares their
// outputs.
#ifndef HUEPILOT_BASELINE_FRAME_H
#define HUEPILOT_BASELINE_FRAME_H

#include <opencv2/core.hpp>

#include "track/frame_pipeline.h"

// Does what processFrame does to pipeline, the plain way.
const CvBlob* baselineProcessFrame(FramePipeline& pipeline, const cv::Mat& frame);

#endif

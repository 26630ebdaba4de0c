// The camera: opening the source named on the command line, the start-up
// report of its properties, and reading the frames the loop processes.
#ifndef HUEPILOT_CAPTURE_H
#define HUEPILOT_CAPTURE_H

#include <ostream>
#include <string>

#include <opencv2/videoio.hpp>

#include "frame_pipeline.h"

// Frames dropped before each processed one.
const int framesSkipped = 5;

// Opens device index when it is >= 0, else name (a device path, a video
// file, an image-sequence pattern). Not checked: a source that did not open
// yields no first frame.
void openCamera(cv::VideoCapture& capture, int index, const std::string& name);

// "camera opened" and the frame width, frame height, fps and format the
// capture reports, one line each, truncated toward zero.
void reportCamera(std::ostream& out, cv::VideoCapture& capture);

// Reads the next frame. A missing frame, or one that does not fit pipeline
// (when given: copying it would reallocate the images sized from the first
// frame), is reported on standard error and gives false.
bool grabFrame(cv::VideoCapture& capture, cv::Mat& frame, const FramePipeline* pipeline);

// Grabs and drops count frames.
void skipFrames(cv::VideoCapture& capture, int count);

#endif

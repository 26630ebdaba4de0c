// Frames for the frame-level benchmarks and exactness test: the processed
// frames of the demo clip, a frame with several targets, a noise frame.
#ifndef HUEPILOT_SAMPLE_FRAMES_H
#define HUEPILOT_SAMPLE_FRAMES_H

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "track/frame_pipeline.h"

// The demo's colour window, 8 24 150 255 120 255: the orange disc passes.
extern const ColourWindow demoWindow;

// Runs make-clip (at makeClipPath) into a temporary directory and returns
// the frames huepilot processes from that clip: 7, 13, 19, ... Empty when the
// clip cannot be made or read.
std::vector<cv::Mat> demoClipFrames(const std::string& makeClipPath);

// A demo frame with six more orange discs of several sizes, some touching.
cv::Mat severalTargetsFrame(const cv::Mat& demoFrame);

// 640x480, every pixel orange or grey at random (half each): the mask is
// noise, and thousands of blobs survive the smoothing.
cv::Mat noiseFrame();

#endif

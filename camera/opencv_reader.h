// OpenCV's video input as huepilot's module huepilot-opencv-capture.so
// offers it: the cv::VideoCapture functions of capture.h, reached through
// one table, so that the program itself loads OpenCV's video and image
// codecs (and the libraries they pull in) only for a source that needs
// them: a device by index or path, a video file, an image sequence.
#ifndef HUEPILOT_OPENCV_READER_H
#define HUEPILOT_OPENCV_READER_H

#include <ostream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "camera/capture.h"

struct OpenCVReader {
  // A capture opened as openCamera opens it; freed by close.
  cv::VideoCapture* (*open)(int index, const std::string& name, int api);
  void (*close)(cv::VideoCapture* capture);
  std::string (*notOpenedLine)(const cv::VideoCapture& capture, int index, const std::string& name, int api);
  std::vector<std::string> (*applyRequest)(cv::VideoCapture& capture, const CaptureRequest& request);
  void (*report)(std::ostream& out, cv::VideoCapture& capture);
  // skipFrames, then readFrame.
  FrameRead (*read)(cv::VideoCapture& capture, cv::Mat& frame, cv::Size expected, int skip);
  double (*captureTime)(cv::VideoCapture& capture, double now);
  // Whether the source opened, and its frame rate as it reports it (0 for
  // none).
  bool (*opened)(const cv::VideoCapture& capture);
  double (*frameRate)(cv::VideoCapture& capture);
};

// The module's file name, and its one exported function, which returns
// the table.
const char openCVReaderModule[] = "huepilot-opencv-capture.so";
const char openCVReaderEntry[] = "huepilotOpenCVReader";
typedef const OpenCVReader* (*OpenCVReaderEntry)();

#endif

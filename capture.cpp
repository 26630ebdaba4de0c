/*
 * Opens a camera or file, prints its properties and reads frames from it, turning away those that
 * would not suit the images already allocated. The capture carries the state between calls.
 */
#include "capture.h"

#include <climits>
#include <cmath>
#include <iostream>

namespace {

// A capture property as an int, truncated toward zero; NaN and values out of
// range (which a cast would leave undefined) become 0 and the nearest limit.
int propertyAsInt(double value) {
  // Tested first, as NaN fails both comparisons below and would reach the cast.
  if (std::isnan(value)) {
    return 0;
  }
  // The bounds are the first whole values whose truncation does not fit: 2147483647.5 still casts
  // to INT_MAX, and -2147483648.5 to INT_MIN.
  if (value >= 2147483648.0) {
    return INT_MAX;
  }
  if (value <= -2147483649.0) {
    return INT_MIN;
  }
  return static_cast<int>(value);
}

}  // namespace

void openCamera(cv::VideoCapture& capture, int index, const std::string& name) {
  if (index >= 0) {
    capture.open(index);
  } else {
    capture.open(name);
  }
}

void reportCamera(std::ostream& out, cv::VideoCapture& capture) {
  out << "camera opened" << std::endl;
  out << "frame width = " << propertyAsInt(capture.get(cv::CAP_PROP_FRAME_WIDTH)) << std::endl;
  out << "frame height = " << propertyAsInt(capture.get(cv::CAP_PROP_FRAME_HEIGHT)) << std::endl;
  out << "fps = " << propertyAsInt(capture.get(cv::CAP_PROP_FPS)) << std::endl;
  out << "format = " << propertyAsInt(capture.get(cv::CAP_PROP_FORMAT)) << std::endl;
}

bool grabFrame(cv::VideoCapture& capture, cv::Mat& frame, const FramePipeline* pipeline) {
  if (!capture.read(frame) || frame.empty()) {
    std::cerr << "frame not grabbed properly" << std::endl;
    return false;
  }
  // Without a pipeline, as before the first frame has set a size, only the type is checked.
  if (frame.type() != CV_8UC3 || (pipeline != NULL && !fitsPipeline(*pipeline, frame))) {
    // elemSize1 is the bytes of one channel, so a 16-bit picture shows 2 * 8 = 16.
    std::cerr << "frame not grabbed properly: " << frame.cols << "x" << frame.rows << " with " << frame.channels()
              << " channels of " << frame.elemSize1() * 8 << " bits, expected ";
    if (pipeline != NULL) {
      std::cerr << pipeline->working.cols << "x" << pipeline->working.rows << " like the first frame, with ";
    }
    std::cerr << "3 channels of 8 bits" << std::endl;
    return false;
  }
  return true;
}

void skipFrames(cv::VideoCapture& capture, int count) {
  for (int i = 0; i < count; ++i) {
    // The result is ignored; a source that has ended shows it at the next grabFrame.
    capture.grab();
  }
}

// huepilot-opencv-capture.so: OpenCV's video input for huepilot, loaded
// only for the sources that need it (opencv_reader.h).
#include "camera/opencv_reader.h"

namespace {

// The capture is returned even when the source did not open, so the caller asks opened and must
// hand it to close in either case.
cv::VideoCapture* openCapture(int index, const std::string& name, int api) {
  cv::VideoCapture* capture = new cv::VideoCapture;
  openCamera(*capture, index, name, api);
  return capture;
}

void closeCapture(cv::VideoCapture* capture) { delete capture; }

FrameRead readCapture(cv::VideoCapture& capture, cv::Mat& frame, cv::Size expected, int skip) {
  // Skipping comes first, so with skip 5 the frame returned is the sixth from here.
  skipFrames(capture, skip);
  return readFrame(capture, frame, expected);
}

std::vector<std::string> applyRequest(cv::VideoCapture& capture, const CaptureRequest& request) {
  return applyCaptureRequest(capture, request);
}

void report(std::ostream& out, cv::VideoCapture& capture) { reportCamera(out, capture); }

std::string notOpenedLine(const cv::VideoCapture& capture, int index, const std::string& name, int api) {
  return sourceNotOpenedLine(capture, index, name, api);
}

double captureTime(cv::VideoCapture& capture, double now) { return frameCaptureTime(capture, now); }

bool opened(const cv::VideoCapture& capture) { return capture.isOpened(); }

double frameRate(cv::VideoCapture& capture) { return capture.get(cv::CAP_PROP_FPS); }

// Filled by position: the order must match the fields of OpenCVReader, and a new field needs its
// entry at the same place.
const OpenCVReader reader = {openCapture, closeCapture, notOpenedLine, applyRequest, report,
                             readCapture, captureTime,  opened,        frameRate};

}  // namespace

// C linkage keeps the name unmangled, so it can be looked up by the text in openCVReaderEntry. The
// table is static: callers don't free it, and it lasts only while the module is loaded.
extern "C" __attribute__((visibility("default"))) const OpenCVReader* huepilotOpenCVReader() { return &reader; }

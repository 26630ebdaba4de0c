/*
 * Opens a cv::VideoCapture, asks it for the requested settings, describes it and reads its frames.
 * The capture passed in holds the state, so settings are asked of one already opened, and the
 * answers in the report are read back from it afterwards. A read tests for the end of a sequence,
 * then reads, converts the pictures of a sequence to colour and leaves the final verdict to
 * checkFrame.
 */
#include "camera/capture.h"

#include <iostream>

#include <opencv2/imgproc.hpp>

namespace {

// True when OpenCV's sequence reader has given its last picture. Asked for
// one more, it would warn of the missing file on standard error before
// reporting the end.
bool pastSequenceEnd(cv::VideoCapture& capture) {
  // isOpened comes first because getBackendName raises an error on a closed capture. The position
  // is that of the next picture: after 10 of 10 it is 10, and the test holds.
  return capture.isOpened() && capture.getBackendName() == "CV_IMAGES" &&
         capture.get(cv::CAP_PROP_POS_FRAMES) >= capture.get(cv::CAP_PROP_FRAME_COUNT);
}

}  // namespace

void openCamera(cv::VideoCapture& capture, int index, const std::string& name) {
  if (index >= 0) {
    capture.open(index);
  } else {
    capture.open(name);
  }
}

void openCamera(cv::VideoCapture& capture, int index, const std::string& name, int api) {
  if (index >= 0) {
    capture.open(index, api);
  } else {
    capture.open(name, captureApiFor(name, api));
  }
}

std::string sourceNotOpenedLine(const cv::VideoCapture& capture, int index, const std::string& name, int api) {
  // An empty string means there is no line to print: the source opened, is a device index, or is
  // not read through GStreamer.
  if (capture.isOpened() || index >= 0 || captureApiFor(name, api) != cv::CAP_GSTREAMER) {
    return std::string();
  }
  return pipelineNotOpenedLine(name);
}

std::vector<std::string> applyCaptureRequest(cv::VideoCapture& capture, const CaptureRequest& request) {
  std::vector<std::string> report;
  if (!request.apiName.empty()) {
    report.push_back("camera api " + request.apiName + ": " +
                     (capture.isOpened() ? "backend " + capture.getBackendName() : "the source did not open"));
  }
  if (!request.fourcc.empty()) {
    const std::string& f = request.fourcc;
    // Needs four characters in the request, as only emptiness is tested above.
    const bool accepted = capture.set(cv::CAP_PROP_FOURCC, cv::VideoWriter::fourcc(f[0], f[1], f[2], f[3]));
    report.push_back(
        requestReportLine("camera fourcc " + f, accepted, fourccText(capture.get(cv::CAP_PROP_FOURCC))));
  }
  if (request.width > 0) {
    // Both are asked for even when the first is refused.
    const bool widthTaken = capture.set(cv::CAP_PROP_FRAME_WIDTH, request.width);
    const bool heightTaken = capture.set(cv::CAP_PROP_FRAME_HEIGHT, request.height);
    // Read back after both requests, since setting one dimension can change the other.
    const std::string given = std::to_string(propertyAsInt(capture.get(cv::CAP_PROP_FRAME_WIDTH))) + "x" +
                              std::to_string(propertyAsInt(capture.get(cv::CAP_PROP_FRAME_HEIGHT)));
    report.push_back(requestReportLine(
        "camera size " + std::to_string(request.width) + "x" + std::to_string(request.height),
        widthTaken && heightTaken, given));
  }
  if (request.fps > 0) {
    const bool accepted = capture.set(cv::CAP_PROP_FPS, request.fps);
    report.push_back(requestReportLine("camera fps " + propertyText(request.fps), accepted,
                                    propertyText(capture.get(cv::CAP_PROP_FPS))));
  }
  // Set in list order, so a control that takes effect only after another must follow it there.
  for (const CameraControl& control : request.controls) {
    const bool accepted = capture.set(control.property, control.value);
    report.push_back(controlReportLine(control, accepted, capture.get(control.property)));
  }
  return report;
}

void reportCamera(std::ostream& out, cv::VideoCapture& capture) {
  out << "camera opened" << std::endl;
  out << "frame width = " << propertyAsInt(capture.get(cv::CAP_PROP_FRAME_WIDTH)) << std::endl;
  out << "frame height = " << propertyAsInt(capture.get(cv::CAP_PROP_FRAME_HEIGHT)) << std::endl;
  out << "fps = " << propertyAsInt(capture.get(cv::CAP_PROP_FPS)) << std::endl;
  out << "format = " << propertyAsInt(capture.get(cv::CAP_PROP_FORMAT)) << std::endl;
}

bool grabFrame(cv::VideoCapture& capture, cv::Mat& frame, cv::Size expected) {
  const FrameRead outcome = readFrame(capture, frame, expected);
  // Only a missing frame is reported here; a frame that checkFrame turns down gives false without
  // this line.
  if (outcome == frameMissing) {
    std::cerr << "frame not grabbed properly" << std::endl;
  }
  return outcome == frameRead;
}

double frameCaptureTime(cv::VideoCapture& capture, double now) {
  // For other backends the position in milliseconds may be a place in the stream rather than a
  // time of capture, so they give NaN. For V4L2, 12345 ms becomes 12.345 s.
  if (!capture.isOpened() || capture.getBackendName() != "V4L2") {
    return std::nan("");
  }
  return plausibleCaptureTime(capture.get(cv::CAP_PROP_POS_MSEC) / 1000.0, now);
}

namespace {

// A sequence's picture as OpenCV's colour reading gives it: grey to three
// equal channels, alpha dropped, 16 bits to their high 8. OpenCV's sequence
// reader hands each picture over as the file holds it.
void convertToColour(cv::Mat& frame) {
  // Depth goes first, so the channel conversions below work on 8 bits. The scaled value is rounded
  // and saturated: 32768 gives 128, 65535 gives 255.
  if (frame.depth() == CV_16U) frame.convertTo(frame, CV_8U, 1.0 / 256);
  if (frame.channels() == 1) {
    cv::cvtColor(frame, frame, cv::COLOR_GRAY2BGR);
  } else if (frame.channels() == 4) {
    cv::cvtColor(frame, frame, cv::COLOR_BGRA2BGR);
  }
}

}  // namespace

FrameRead readFrame(cv::VideoCapture& capture, cv::Mat& frame, cv::Size expected) {
  if (pastSequenceEnd(capture) || !capture.read(frame) || frame.empty()) {
    return frameMissing;
  }
  // Frames of other backends keep their type and reach checkFrame as they came.
  if (frame.type() != CV_8UC3 && capture.getBackendName() == "CV_IMAGES") convertToColour(frame);
  return checkFrame(frame, expected);
}

void skipFrames(cv::VideoCapture& capture, int count) {
  // The end is tested before each grab: with 2 pictures left and a count of 5, two are grabbed and
  // the next readFrame gives frameMissing.
  for (int i = 0; i < count && !pastSequenceEnd(capture); ++i) {
    capture.grab();
  }
}


// huepilot: steers a vehicle toward the largest blob of a colour window seen
// by a camera, with one drive command per processed frame on a serial line.
#include <termios.h>

#include <cmath>
#include <climits>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/core/core_c.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "SerialComm.h"
#include "blob.h"
#include "options.h"
#include "snapshot.h"
#include "steering.h"

namespace {
char defaultPortName[] = "/dev/ttyS0";
}

char* port_name = defaultPortName;
unsigned int baud_rate = B230400;
SerialComm* comm = NULL;
int err = 0;
char command[driveCommandSize] = {0};
int num_bytes = 0;

namespace {

char maskSnapshotName[] = "segmented-smooth.jpg";
char blobSnapshotName[] = "blob.jpg";

// Frames dropped before each processed one.
const int framesSkipped = 5;
const unsigned int minBlobArea = 0;
const unsigned int maxBlobArea = 1000000;
const unsigned short renderMode = BLOB_DRAW_PAINT | BLOB_DRAW_CROSS | BLOB_DRAW_BOX | BLOB_DRAW_AXIS;
const int writeTimeout = 6000;

// A capture property as an int, truncated toward zero; NaN and values out of
// range (which a cast would leave undefined) become 0 and the nearest limit.
int propertyAsInt(double value) {
  if (std::isnan(value)) {
    return 0;
  }
  if (value >= 2147483648.0) {
    return INT_MAX;
  }
  if (value <= -2147483649.0) {
    return INT_MIN;
  }
  return static_cast<int>(value);
}

// A colour-window bound as the range test takes it. The channels are 8-bit,
// so every bound above 255 selects the same pixels as 256 (-1, that is
// 4294967295, is no upper limit, or an empty window as a lower bound).
// Passing such a bound on unchanged is not safe: OpenCV rounds bounds to int,
// and one past INT_MAX comes out as INT_MIN on x86, inverting the test.
double rangeBound(unsigned int bound) { return bound > 256u ? 256.0 : static_cast<double>(bound); }

void sendDriveCommand(int left, int right) {
  const std::size_t length = formatDriveCommand(command, left, right);
  // A short or failed write is not retried: the next frame sends afresh.
  num_bytes = comm->writeData(command, static_cast<int>(length), writeTimeout);
}

void steerToward(const CvBlob* blob, bool debug) {
  if (blob == NULL) {
    sendDriveCommand(0, 0);
    return;
  }
  const SteeringResult result = steeringLaw(blob->centroid);
  if (debug) {
    traceSteering(std::cout, blob->centroid, result);
  }
  sendDriveCommand(result.left, result.right);
}

void writeSnapshot(IplImage* image, char* filename) {
  jpegWrite(reinterpret_cast<unsigned char*>(image->imageData), image->nChannels, filename, image->width,
            image->height, image->widthStep);
}

// Reads the next frame into frame. A missing frame, or one that does not
// fit the images sized from the first frame (copying it would reallocate
// them), ends the run.
bool grabFrame(cv::VideoCapture& capture, cv::Mat& frame, const cv::Mat& working) {
  if (!capture.read(frame) || frame.empty()) {
    std::cerr << "frame not grabbed properly" << std::endl;
    return false;
  }
  if (frame.type() != CV_8UC3 || (!working.empty() && frame.size() != working.size())) {
    std::cerr << "frame not grabbed properly: " << frame.cols << "x" << frame.rows << " with " << frame.channels()
              << " channels of " << frame.elemSize1() * 8 << " bits, expected ";
    if (!working.empty()) {
      std::cerr << working.cols << "x" << working.rows << " like the first frame, with ";
    }
    std::cerr << "3 channels of 8 bits" << std::endl;
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  CommandLine line;
  std::string problem;
  switch (parseCommandLine(argc, argv, line, problem)) {
    case parseHelp:
      printHelp(std::cout);
      return 0;
    case parseVersion:
      std::cout << "huepilot " << HUEPILOT_VERSION << std::endl;
      return 0;
    case parseError:
      std::cerr << "huepilot: " << problem << std::endl << usageLine() << std::endl;
      return 2;
    case parseRun:
      break;
  }
  if (line.serialPath != NULL) {
    port_name = line.serialPath;
  }
  baud_rate = line.baudCode;

  // Not checked here: a camera that did not open yields no first frame.
  cv::VideoCapture capture;
  if (line.cameraIndex >= 0) {
    capture.open(line.cameraIndex);
  } else {
    capture.open(line.cameraName);
  }

  const unsigned int hMin = line.bounds[0], hMax = line.bounds[1];
  const unsigned int sMin = line.bounds[2], sMax = line.bounds[3];
  const unsigned int vMin = line.bounds[4], vMax = line.bounds[5];
  const bool debug = line.debugMode == 1;

  std::cout << "hMin: " << hMin << ", hMax: " << hMax << std::endl;
  std::cout << "sMin: " << sMin << ", sMax: " << sMax << std::endl;
  std::cout << "vMin: " << vMin << ", vMax: " << vMax << std::endl;

  std::cerr << "camera opened" << std::endl;
  std::cerr << "frame width = " << propertyAsInt(capture.get(cv::CAP_PROP_FRAME_WIDTH)) << std::endl;
  std::cerr << "frame height = " << propertyAsInt(capture.get(cv::CAP_PROP_FRAME_HEIGHT)) << std::endl;
  std::cerr << "fps = " << propertyAsInt(capture.get(cv::CAP_PROP_FPS)) << std::endl;
  std::cerr << "format = " << propertyAsInt(capture.get(cv::CAP_PROP_FORMAT)) << std::endl;

  CvBlobs blobs;

  comm = new SerialComm();
  err = comm->connect(port_name, baud_rate);
  if (err == -1) {
    std::perror("Cannot open serial port: ");
    return 1;
  }

  // The first frame only sizes the images, which live until the process ends.
  cv::Mat frame;
  if (!grabFrame(capture, frame, cv::Mat())) {
    return -1;
  }
  const CvSize size = cvSize(frame.cols, frame.rows);
  IplImage* working = cvCreateImage(size, IPL_DEPTH_8U, 3);
  IplImage* hsv = cvCreateImage(size, IPL_DEPTH_8U, 3);
  IplImage* mask = cvCreateImage(size, IPL_DEPTH_8U, 1);
  IplImage* labels = cvCreateImage(size, IPL_DEPTH_LABEL, 1);
  // Headers over the same pixels. Every call below writes an output of the
  // size and type it already has, so none of them reallocates.
  cv::Mat workingMat = cv::cvarrToMat(working);
  cv::Mat hsvMat = cv::cvarrToMat(hsv);
  cv::Mat maskMat = cv::cvarrToMat(mask);

  const cv::Scalar lower(rangeBound(hMin), rangeBound(sMin), rangeBound(vMin), 0.0);
  const cv::Scalar upper(rangeBound(hMax), rangeBound(sMax), rangeBound(vMax), 0.0);

  for (;;) {
    for (int i = 0; i < framesSkipped; ++i) {
      capture.grab();
    }
    if (!grabFrame(capture, frame, workingMat)) {
      return -1;
    }
    frame.copyTo(workingMat);
    cv::cvtColor(workingMat, hsvMat, cv::COLOR_BGR2HSV);
    cv::inRange(hsvMat, lower, upper, maskMat);  // 255 inside, both bounds included
    cv::medianBlur(maskMat, maskMat, 7);
    cv::GaussianBlur(maskMat, maskMat, cv::Size(9, 9), 0, 0, cv::BORDER_REPLICATE);
    if (debug) {
      writeSnapshot(mask, maskSnapshotName);
    }

    cvLabel(mask, labels, blobs);
    cvFilterByArea(blobs, minBlobArea, maxBlobArea);
    cvRenderBlobs(labels, blobs, working, working, renderMode, 1.0);

    const CvLabel largest = cvGreaterBlob(blobs);
    steerToward(largest == 0 ? NULL : blobs.find(largest)->second, debug);

    if (debug) {
      writeSnapshot(working, blobSnapshotName);
    }
  }
}

// huepilot: steers a vehicle toward the largest blob of a colour window seen
// by a camera, with one drive command per processed frame on a serial line.
#include <termios.h>

#include <cstdio>
#include <iostream>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include "SerialComm.h"
#include "blob.h"
#include "capture.h"
#include "frame_pipeline.h"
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

const int writeTimeout = 6000;

void sendDriveCommand(int left, int right) {
  const std::size_t length = formatDriveCommand(command, left, right);
  // A short or failed write is not retried: the next frame sends afresh.
  num_bytes = comm->writeData(command, static_cast<int>(length), writeTimeout);
}

// One drive command toward blob, or the stop command when there is none.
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

void writeSnapshot(const cv::Mat& image, char* filename) {
  jpegWrite(image.data, image.channels(), filename, image.cols, image.rows, static_cast<int>(image.step));
}

void printSettings(const ColourWindow& w) {
  std::cout << "hMin: " << w.hMin << ", hMax: " << w.hMax << std::endl;
  std::cout << "sMin: " << w.sMin << ", sMax: " << w.sMax << std::endl;
  std::cout << "vMin: " << w.vMin << ", vMax: " << w.vMax << std::endl;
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
  const ColourWindow window = {line.bounds[0], line.bounds[1], line.bounds[2],
                               line.bounds[3], line.bounds[4], line.bounds[5]};
  const bool debug = line.debugMode == 1;

  cv::VideoCapture capture;
  openCamera(capture, line.cameraIndex, line.cameraName);
  printSettings(window);
  reportCamera(std::cerr, capture);

  FramePipeline pipeline;  // holds the blob set from here on

  comm = new SerialComm();
  err = comm->connect(port_name, baud_rate);
  if (err == -1) {
    std::perror("Cannot open serial port: ");
    return 1;
  }

  // The first frame only sizes the images, which live until the process ends.
  cv::Mat frame;
  if (!grabFrame(capture, frame, NULL)) {
    return -1;
  }
  setUpFramePipeline(pipeline, frame.size(), window);

  for (;;) {
    skipFrames(capture, framesSkipped);
    if (!grabFrame(capture, frame, &pipeline)) {
      return -1;
    }
    const CvBlob* target = processFrame(pipeline, frame);
    if (debug) {
      writeSnapshot(pipeline.mask, maskSnapshotName);
    }
    steerToward(target, debug);
    if (debug) {
      writeSnapshot(pipeline.working, blobSnapshotName);
    }
  }
}

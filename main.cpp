// huepilot: steers a vehicle toward the largest blob of a colour window seen
// by a camera, with one drive command per processed frame on a serial line.
#include <termios.h>

#include <cstdio>
#include <iostream>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include "SerialComm.h"
#include "io/atomic_file.h"
#include "blob.h"
#include "io/capture.h"
#include "link/drive_command.h"
#include "link/drive_link.h"
#include "link/exit_handling.h"
#include "track/frame_pipeline.h"
#include "app/frame_stats.h"
#include "common/clock.h"
#include "app/options.h"
#include "io/snapshot.h"
#include "track/steering.h"
#include "watch/frame_feed.h"
#include "watch/service_notify.h"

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

// True when the line took the whole command.
bool sendDriveCommand(int left, int right) {
  const std::size_t length = formatDriveCommand(command, left, right);
  // Whole commands only, within the usual 6 ms budget (drive_link.h).
  num_bytes = sendFrameCommand(command, static_cast<int>(length));
  return num_bytes == static_cast<int>(length);
}

// One drive command toward blob, or the stop command when there is none;
// true when the line took it whole.
bool steerToward(const CvBlob* blob, CvPoint2D64f reference, bool debug) {
  if (blob == NULL) {
    return sendDriveCommand(0, 0);
  }
  const SteeringResult result = steeringLaw(blob->centroid, reference);
  if (debug) {
    traceSteering(std::cout, blob->centroid, result);
    std::cout.clear();  // a trace into a closed pipe is dropped; later ones are tried again
  }
  return sendDriveCommand(result.left, result.right);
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
  quietCaptureLibrary();  // a source's problems are reported in huepilot's own lines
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
                               line.bounds[3], line.bounds[4], line.bounds[5], line.hueWrap};
  const bool debug = line.debugMode == 1;
  ignoreBrokenPipes();
  const bool exitHandlers = installExitHandling(line.stopOnExit, debug);
  if (debug) {
    removeStaleReplacements(maskSnapshotName);
    removeStaleReplacements(blobSnapshotName);
  }

  cv::VideoCapture capture;
  openCamera(capture, line.cameraIndex, line.cameraName, line.capture.api);
  if (reportSourceNotOpened(std::cerr, capture, line.cameraIndex, line.cameraName, line.capture.api)) return -1;
  // The format is asked for before the first frame, so the report below and
  // the working images show what the camera gives after the request.
  const std::vector<std::string> captureReport = applyCaptureRequest(capture, line.capture);
  printSettings(window);
  reportOptionSettings(std::cout, line);
  reportCamera(std::cerr, capture);
  for (const std::string& reportLine : captureReport) {
    std::cerr << reportLine << std::endl;
  }

  FramePipeline pipeline;  // holds the blob set from here on

  comm = new SerialComm();
  err = comm->connect(port_name, baud_rate);
  if (err == -1) {
    std::perror("Cannot open serial port: ");
    return 1;
  }
  startDriveLink(comm, DriveLinkSettings{port_name, baud_rate, line.reopenSerial,
                                         exitHandlers || line.cameraTimeout > 0});
  FrameFeed feed;  // the camera, watched with --camera-timeout
  startFrameFeed(feed, capture, line.cameraIndex, line.cameraName, line.capture, line.cameraTimeout,
                 line.reopenCamera, line.statsInterval > 0);

  // The first frame only sizes the images, which live until the process ends.
  cv::Mat frame;
  if (!nextFrame(feed, frame, cv::Size(), 0)) {
    return -1;
  }
  setUpFramePipeline(pipeline, frame.size(), window);
  pipeline.minArea = line.minArea;
  pipeline.maxArea = line.maxArea;
  CvPoint2D64f reference = line.referencePoint;
  if (line.referenceKind == referenceFrameCentre) {
    reference = frameCentre(frame.cols, frame.rows);
    reportReferencePoint(std::cout, reference);
  }
  FrameStats stats;
  startFrameStats(stats, line.statsInterval, monotonicSeconds());
  notifyServiceReady();

  for (;;) {
    if (!nextFrame(feed, frame, pipeline.working.size(), framesSkipped)) {
      flushFrameStats(stats, monotonicSeconds(), std::cerr);
      return -1;
    }
    const double start = monotonicSeconds();
    const CvBlob* target = processFrame(pipeline, frame);
    if (debug) {
      writeSnapshot(pipeline.mask, maskSnapshotName);
    }
    const bool sentWhole = steerToward(target, reference, debug);
    recordCaptureLatency(stats, feed.captureTime, monotonicSeconds());
    if (debug) {
      writeSnapshot(pipeline.working, blobSnapshotName);
    }
    const double end = monotonicSeconds();
    recordFrame(stats, end - start, sentWhole, pipeline.blobs.size(), end, std::cerr);
    notifyServiceWatchdog();
  }
}

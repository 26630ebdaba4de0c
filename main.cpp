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
#include "link/serial_line.h"
#include "track/frame_pipeline.h"
#include "track/tracking.h"
#include "app/frame_stats.h"
#include "common/clock.h"
#include "common/process_start.h"
#include "app/options.h"
#include "io/snapshot.h"
#include "track/steering.h"
#include "record/rewind.h"
#include "server/live_tuning.h"

// The line is only read (connect opens it), never written through.
char* port_name = const_cast<char*>(defaultSerialPath);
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

// The frame's drive command: toward the chosen blob, or the stop command
// when there is none; true when the line took it whole.
bool steerToward(const FrameDecision& decision, bool debug) {
  if (decision.chosen != NULL && debug) {
    traceSteering(std::cout, decision.chosen->centroid, decision.steering);
    std::cout.clear();  // a trace into a closed pipe is dropped; later ones are tried again
  }
  return sendDriveCommand(decision.steering.left, decision.steering.right);
}

void writeSnapshot(const cv::Mat& image, char* filename) {
  jpegWrite(image.data, image.channels(), filename, image.cols, image.rows, static_cast<int>(image.step));
}

// What a parse that is no run ends with: --help and --version print and end
// with 0, a usage error with 2. False for a run.
bool endsBeforeRun(ParseOutcome outcome, const std::string& problem, int& status) {
  switch (outcome) {
    case parseHelp:
      printHelp(std::cout);
      status = 0;
      return true;
    case parseVersion:
      std::cout << "huepilot " << HUEPILOT_VERSION << std::endl;
      status = 0;
      return true;
    case parseError:
      std::cerr << "huepilot: " << problem << std::endl << usageLine() << std::endl;
      status = 2;
      return true;
    case parseRun:
      break;
  }
  return false;
}

// Opens the camera and asks it for the format given, then prints the
// start-up lines: the window and the options on standard output, the camera
// on standard error.
void openCameraAndReport(cv::VideoCapture& capture, const CommandLine& line) {
  openCamera(capture, line.cameraIndex, line.cameraName, line.capture.api);
  // The format is asked for before the first frame, so the report below and
  // the working images show what the camera gives after the request.
  const std::vector<std::string> captureReport = applyCaptureRequest(capture, line.capture);
  reportColourWindow(std::cout, line.tracking.window);
  reportOptionSettings(std::cout, line);
  reportCamera(std::cerr, capture);
  for (const std::string& reportLine : captureReport) {
    std::cerr << reportLine << std::endl;
  }
}

// Opens the serial line into comm and hands it to the drive link; false,
// with the reason on standard error, when it does not open.
bool openSerialLine(const CommandLine& line, bool exitHandlers) {
  comm = new SerialComm();
  err = comm->connect(port_name, baud_rate);
  if (err == -1) {
    std::perror("Cannot open serial port: ");
    return false;
  }
  startDriveLink(comm, DriveLinkSettings{port_name, baud_rate, line.reopenSerial, exitHandlers});
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  prepareProcessStart("huepilot");
  CommandLine line;
  std::string problem;
  int status = 0;
  if (endsBeforeRun(parseCommandLine(argc, argv, line, problem), problem, status)) {
    return status;
  }
  if (!startLiveTuning(line)) return 1;  // --settings-file's window, --serve's page
  if (line.serialPath != NULL) port_name = line.serialPath;
  baud_rate = line.baudCode;
  const bool debug = line.debugMode == 1;
  ignoreBrokenPipes();
  startRewind(line);  // --rewind: the recorder, the saver and SIGUSR1
  const bool exitHandlers = installExitHandling(line.stopOnExit, debug, rewindExitWork());
  if (debug) {
    removeStaleReplacements(maskSnapshotName);
    removeStaleReplacements(blobSnapshotName);
  }

  cv::VideoCapture capture;
  openCameraAndReport(capture, line);
  FramePipeline pipeline;  // holds the blob set from here on
  if (!openSerialLine(line, exitHandlers)) {
    return 1;
  }

  // The first frame only sizes the images, which live until the process ends.
  cv::Mat frame;
  if (!grabFrame(capture, frame, cv::Size())) {
    return -1;
  }
  const CvPoint2D64f reference = setUpTracking(pipeline, frame.size(), line.tracking);
  if (line.tracking.referenceKind == referenceFrameCentre) {
    reportReferencePoint(std::cout, reference);
  }
  FrameStats stats;
  startFrameStats(stats, line.statsInterval, monotonicSeconds());

  for (;;) {
    skipFrames(capture, framesSkipped);
    if (!grabFrame(capture, frame, pipeline.working.size())) {
      flushFrameStats(stats, monotonicSeconds(), std::cerr);
      return -1;
    }
    const double start = monotonicSeconds();
    const FrameDecision decision = decideFrame(pipeline, frame, reference);
    if (debug) {
      writeSnapshot(pipeline.mask, maskSnapshotName);
    }
    const bool sentWhole = steerToward(decision, debug);
    keepForRewind(frame, pipeline, command, sentWhole);  // --rewind: hands the frame over, never waits
    if (debug) {
      writeSnapshot(pipeline.working, blobSnapshotName);
    }
    const double end = monotonicSeconds();
    shareWithPage(frame, pipeline, decision, reference, command, sentWhole, end - start);  // --serve: never waits
    recordFrame(stats, end - start, sentWhole, pipeline.blobs.size(), end, std::cerr);
  }
}

// huepilot: steers a vehicle toward the largest blob of a colour window seen
// by a camera, with one drive command per processed frame on a serial line.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "SerialComm.h"
#include "apps/huepilot/argument_warnings.h"
#include "apps/huepilot/frame_stats.h"
#include "apps/huepilot/follow_options.h"
#include "apps/huepilot/options.h"
#include "apps/huepilot/page_options.h"
#include "apps/huepilot/rewind_options.h"
#include "apps/huepilot/start_outputs.h"
#include "common/advice.h"
#include "common/clock.h"
#include "common/error_lines.h"
#include "common/process_start.h"
#include "common/run_end.h"
#include "frame/frame_unit.h"
#include "camera/camera.h"
#include "camera/control_mailbox.h"
#include "camera/source_advice.h"
#include "drive_line/drive_command.h"
#include "drive_line/drive_link.h"
#include "drive_line/exit_handling.h"
#include "drive_line/serial_advice.h"
#include "drive_line/serial_line.h"
#include "rewind/rewind.h"
#include "targets/frame_targets.h"
#include "track/frame_pipeline.h"
#include "track/tracking.h"
#include "track/window_mailbox.h"
#include "camera/frame_feed.h"
#include "apps/huepilot/service_notify.h"

// The program-wide values the tracking loop names; the drive frame and the
// drive link are handed them rather than reaching for them.
// The serial device given to connect: /dev/ttyS0, or --serial's (only read).
char* port_name = const_cast<char*>(defaultSerialPath);
// The line speed given to connect: B230400, or --baud's.
unsigned int baud_rate = baudCodeForRate(defaultBaudRate);
// The one serial port, made at start-up and never deleted.
SerialComm* comm = NULL;
// What connect gave: -1 ends the start-up.
int err = 0;
// The text of the command being sent, formatted there once per frame.
char command[driveCommandSize] = {0};
// What the line took of the last command.
int num_bytes = 0;

namespace {

// The windows set from other threads (the page's) for the loop to take. It
// lives until the process ends, as the threads that post to it do.
WindowMailbox postedWindows;
// The camera controls the page asks for, set by the loop between frames.
ControlMailbox postedControls;
// The ways out started, finished at the end of the run. Never freed: the
// outputs' threads use what it holds until the process ends.
Outputs& runOutputs = *new Outputs();

// What the feed read of the frame it last gave.
FrameSource sourceOf(const FrameFeed& feed) {
  FrameSource source;
  source.captureTime = feed.captureTime;
  source.streamTime = feed.streamTime;
  source.droppedFrames = feed.droppedFrames;
  return source;
}

// What a parse that is no run ends with: --help and --version print and end
// with 0, a usage error with 2 after its line, what to do for a common slip
// and where the options are told (argv: the arguments parsed). False for a
// run.
bool endsBeforeRun(ParseOutcome outcome, const std::string& problem, int argc, char** argv, int& status) {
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
      std::cerr << "huepilot: " << problem << std::endl;
      if (!slipAdvice(argc, argv).empty()) std::cerr << "huepilot: " << slipAdvice(argc, argv) << std::endl;
      std::cerr << "Try 'huepilot --help' for more information." << std::endl;
      status = 2;
      return true;
    case parseRun:
      break;
  }
  return false;
}

// Before the run, where a person reads (common/advice.h): what the seven
// values will do, and the network a closed service lacks.
void warnOfSettings(const CommandLine& options) {
  for (const std::string& warning : argumentWarnings(options.tracking.window, options.ignoredArguments)) {
    printWarning(std::cerr, "huepilot", warning);
  }
  const std::string network = closedNetworkAdvice(options, std::getenv("HUEPILOT_NETWORK"));
  if (!network.empty()) printAdvice(std::cerr, "huepilot", network);
}

// Opens the camera and asks it for the format given, then prints the
// start-up lines: the window and the options on standard output, the camera
// on standard error. The status to end with, with one line, when a pipeline
// did not open or start; 0 when the camera opened.
int openCameraAndReport(Camera& camera, const CommandLine& options) {
  quietCaptureLibrary();  // a source's problems are reported in huepilot's own lines
  const double startSeconds = options.cameraTimeout > 0 ? options.cameraTimeout : defaultPipelineStartSeconds;
  openCamera(camera, options.cameraIndex, options.cameraName, options.capture.api, startSeconds);
  const int status =
      reportSourceNotOpened(std::cerr, camera, options.cameraIndex, options.cameraName, options.capture.api, startSeconds);
  if (status != 0) return status;
  // The format is asked for before the first frame, so the report below and
  // the working images show what the camera gives after the request.
  const std::vector<std::string> captureReport = applyCaptureRequest(camera, options.capture);
  reportColourWindow(std::cout, options.tracking.window);
  reportOptionSettings(std::cout, options);
  reportCamera(std::cerr, camera);
  for (const std::string& reportLine : captureReport) {
    std::cerr << reportLine << std::endl;
  }
  // The report of a source that did not open reads as one that did
  // ("camera opened", zero sizes): the advice names it and what to try.
  if (!cameraOpened(camera)) {
    printAdvice(std::cerr, "huepilot", sourceNotOpenedAdvice(options.cameraIndex, options.cameraName));
  }
  return 0;
}

// Opens the serial line into comm and hands it to the drive link; false,
// with the reason on standard error, when it does not open.
bool openSerialLine(const CommandLine& options, bool exitHandlers) {
  if (options.serialPath != NULL) {
    port_name = options.serialPath;
  }
  baud_rate = options.baudCode;
  comm = new SerialComm();
  err = comm->connect(port_name, baud_rate);
  if (err == -1) {
    // The prefix's own ": " and then perror's make the double colon that
    // start-up's failure line has always shown.
    const int reason = errno;
    std::perror("Cannot open serial port: ");
    printAdvice(std::cerr, "huepilot", serialOpenAdvice(port_name, reason));
    return false;
  }
  // SerialComm reported settings the device did not take (tcsetattr);
  // the advice names the device.
  if (::isatty(comm->fd) != 1) printAdvice(std::cerr, "huepilot", notASerialLineAdvice(port_name));
  // The camera's watchdog may send the stop command too, so the sender's
  // state is guarded against it as against the exit handlers.
  startDriveLink(comm, DriveLinkSettings{port_name, baud_rate, options.reopenSerial,
                                         exitHandlers || options.cameraTimeout > 0});
  return true;
}

// Sizes the working images from the first frame and returns the reference
// A --region that does not lie inside the first frame ends the run, with
// one line, before the first command.
bool regionFitsFirstFrame(const CommandLine& options, const cv::Mat& frame) {
  if (regionFits(options.tracking.region, frame.size())) return true;
  std::cerr << "huepilot: --region " << regionText(options.tracking.region) << " does not lie inside the "
            << frame.cols << "x" << frame.rows << " frame" << std::endl;
  return false;
}

// point, reported when it is the frame's centre.
CvPoint2D64f startTracking(FramePipeline& pipeline, const cv::Mat& firstFrame, const CommandLine& options) {
  const CvPoint2D64f reference = setUpTracking(pipeline, firstFrame.size(), options.tracking);
  if (options.tracking.referenceKind == referenceFrameCentre) {
    reportReferencePoint(std::cout, reference);
  }
  return reference;
}

}  // namespace

int main(int argc, char** argv) {
  prepareProcessStart("huepilot");
  CommandLine options;
  std::string problem;
  int status = 0;
  if (endsBeforeRun(parseCommandLine(argc, argv, options, problem), problem, argc, argv, status)) {
    return status;
  }
  // The last step of the way out: lines still queued for a slow standard
  // error get a second to go, once the line and the outputs are done.
  atRunEnd([] { flushErrorLines(standardErrorLines(), 1.0); });
  warnOfSettings(options);
  FrameConsumers consumers;  // each processed frame's outcome goes to them, in this order
  if (!startLivePage(options, postedWindows, postedControls, consumers)) return 1;  // --settings-file's window, --serve's page
  const FrameUnitSettings unit = frameUnitSettings(options);
  ignoreBrokenPipes();
  startRewind(rewindSettings(options), consumers);  // --rewind: the recorder, the saver and SIGUSR1
  if (!startOutputs(options, postedWindows, postedControls, consumers, runOutputs, problem)) {  // --blobs-out and the links
    if (!problem.empty()) std::cerr << "huepilot: " << problem << std::endl;
    return 1;
  }
  const bool exitHandlers = installExitHandling(options.stopOnExit, unit.debug, rewindExitWork());
  prepareFrameSnapshots(unit.debug);

  Camera camera;
  const int cameraStatus = openCameraAndReport(camera, options);
  if (cameraStatus != 0) {
    return cameraStatus;
  }
  FramePipeline pipeline;  // holds the blob set from here on
  if (!openSerialLine(options, exitHandlers)) {
    return 1;
  }
  FrameFeed feed;  // the camera, watched with --camera-timeout
  // Every frame's capture time: its age is part of its outcome.
  startFrameFeed(feed, camera, options.cameraIndex, options.cameraName, options.capture, options.cameraTimeout,
                 options.reopenCamera, true);
  feed.play = PlayState{options.play, playRate(cameraFrameRate(camera))};  // --realtime, --loop

  // The first frame only sizes the images, which live until the process ends.
  cv::Mat frame;
  if (!nextFrame(feed, frame, cv::Size(), 0)) return -1;
  if (!regionFitsFirstFrame(options, frame)) return 1;
  const CvPoint2D64f reference = startTracking(pipeline, frame, options);
  // The blob picture is read by the snapshots, the page and the rewind alone.
  pipeline.drawsPicture = unit.debug || options.serve || options.rewindSeconds > 0;
  feed.wantStreamTime = options.driveFollow;
  FrameMemory memory;  // every signature's targets, their IDs, the steering target, the hold; the follow controller
  setUpTargets(memory.targets, pipeline, options.targets);
  FrameStats stats;
  startFrameStats(stats, options.statsInterval, monotonicSeconds());
  if (!options.targets.signatures.empty()) stats.signatures = 1 + static_cast<int>(options.targets.signatures.size());
  // --stats; its lines, as the loop's others, never wait for standard error's reader.
  addStatsConsumer(consumers, stats, errorLineStream());
  notifyServiceReady();

  for (long processed = 1;; ++processed) {
    applyPostedControls(camera, postedControls, errorLineStream(), "huepilot: ");
    if (!nextFrame(feed, frame, pipeline.working.size(), options.every - 1)) {
      flushFrameStats(stats, monotonicSeconds(), errorLineStream());
      return -1;
    }
    const FrameSource source = sourceOf(feed);
    handToConsumers(consumers, runFrame(pipeline, frame, reference, processed, source, unit, postedWindows, memory,
                                        CommandSlot{command, &num_bytes}));
    notifyServiceWatchdog();
  }
}

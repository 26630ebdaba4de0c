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
#include "apps/huepilot/run_start.h"
#include "apps/huepilot/start_outputs.h"
#include "common/advice.h"
#include "common/clock.h"
#include "common/error_lines.h"
#include "common/process_start.h"
#include "common/run_end.h"
#include "frame/frame_unit.h"
#include "camera/camera.h"
#include "camera/control_mailbox.h"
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
      printUsageError(std::cerr, "huepilot", problem, slipAdvice(argc, argv));
      status = 2;
      return true;
    case parseRun:
      break;
  }
  return false;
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

// The page (with --settings-file's window), the rewind and the outputs,
// started in this order; false, with the reason on standard error, when
// one cannot start.
bool startWaysOut(CommandLine& options, FrameConsumers& consumers) {
  if (!startLivePage(options, postedWindows, postedControls, consumers)) return false;  // --serve's page
  ignoreBrokenPipes();
  startRewind(rewindSettings(options), consumers);  // --rewind: the recorder, the saver and SIGUSR1
  std::string problem;
  if (!startOutputs(options, postedWindows, postedControls, consumers, runOutputs, problem)) {  // --blobs-out and the links
    if (!problem.empty()) std::cerr << "huepilot: " << problem << std::endl;
    return false;
  }
  return true;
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
  if (!startWaysOut(options, consumers)) return 1;
  FrameUnitSettings unit = frameUnitSettings(options);  // and the targets' measure once the frames' size is known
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

  cv::Mat frame;
  CvPoint2D64f reference = {0, 0};
  const int firstFrameStatus = startFromFirstFrame(feed, pipeline, unit, options, frame, reference);
  if (firstFrameStatus != 0) return firstFrameStatus;
  feed.wantStreamTime = options.driveFollow;
  FrameMemory memory;  // every signature's targets, their IDs, the steering target, the hold; the follow controller
  setUpTargets(memory.targets, pipeline, options.targets);
  FrameStats stats;  // --stats
  startStatistics(stats, options, consumers);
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

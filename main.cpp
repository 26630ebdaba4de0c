// huepilot: steers a vehicle toward the largest blob of a colour window seen
// by a camera, with one drive command per processed frame on a serial line.
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include "SerialComm.h"
#include "io/atomic_file.h"
#include "blob.h"
#include "io/camera.h"
#include "io/control_mailbox.h"
#include "io/source_advice.h"
#include "link/drive_command.h"
#include "link/drive_link.h"
#include "link/exit_handling.h"
#include "link/serial_advice.h"
#include "link/serial_line.h"
#include "targets/frame_targets.h"
#include "track/frame_outcome.h"
#include "track/frame_pipeline.h"
#include "track/tracking.h"
#include "track/window_mailbox.h"
#include "app/argument_warnings.h"
#include "app/frame_stats.h"
#include "common/advice.h"
#include "common/clock.h"
#include "common/process_start.h"
#include "app/options.h"
#include "io/snapshot.h"
#include "drive/follow.h"
#include "track/steering.h"
#include "mqtt/mqtt_link.h"
#include "record/rewind.h"
#include "report/blobs_out.h"
#include "robot/robot_links.h"
#include "server/live_tuning.h"
#include "tuning/signature_tuning.h"
#include "watch/frame_feed.h"
#include "watch/service_notify.h"

// The line is only read (connect opens it), never written through.
char* port_name = const_cast<char*>(defaultSerialPath);
unsigned int baud_rate = baudCodeForRate(defaultBaudRate);
SerialComm* comm = NULL;
int err = 0;
char command[driveCommandSize] = {0};
int num_bytes = 0;

namespace {

char maskSnapshotName[] = "segmented-smooth.jpg";
char blobSnapshotName[] = "blob.jpg";

// The windows set from other threads (the page's) for the loop to take. It
// lives until the process ends, as the threads that post to it do.
WindowMailbox postedWindows;
// The camera controls the page asks for, set by the loop between frames.
ControlMailbox postedControls;

// True when the line took the whole command; text is its text without the
// line end, made once the command went out.
bool sendDriveCommand(int left, int right, std::string& text) {
  const std::size_t length = formatDriveCommand(command, left, right);
  // Whole commands only, within the usual 6 ms budget (drive_link.h).
  num_bytes = sendFrameCommand(command, static_cast<int>(length));
  text = driveCommandText(command, length);
  return num_bytes == static_cast<int>(length);
}

// The frame's drive command: toward the chosen blob, or the stop command
// when there is none; true when the line took it whole.
bool steerToward(const FrameDecision& decision, bool debug, std::string& text) {
  if (decision.chosen != NULL && debug) {
    traceSteering(std::cout, decision.chosen->centroid, decision.steering);
    std::cout.clear();  // a trace into a closed pipe is dropped; later ones are tried again
  }
  return sendDriveCommand(decision.steering.left, decision.steering.right, text);
}

// What a frame's command depends on beyond the frame: the targets across
// frames (their IDs, the steering target, the turning law's hold) and the
// follow controller's state.
struct DriveMemory {
  TargetRun targets;
  cv::Mat markedSnapshot;  // blob.jpg with several signatures' marks
  FollowState follow;
  bool decided = false;  // whether the source stamps its frames is known
  bool stamped = false;  // it does: the controller runs on the source's clock
};

// The controller's time of a frame: the source's own stamp where the source
// gives stamps, else the time the frame's processing began.
double followTime(DriveMemory& memory, double streamTime, double start) {
  if (!memory.decided) {
    memory.stamped = std::isfinite(streamTime);
    memory.decided = true;
  }
  return memory.stamped && std::isfinite(streamTime) ? streamTime : start;
}

FollowSighting sightingOf(const FrameDecision& decision, CvPoint2D64f reference, int frameWidth, double time) {
  FollowSighting sighting;
  sighting.seen = decision.chosen != NULL;
  if (sighting.seen) {
    sighting.centreX = decision.chosen->centroid.x;
    sighting.boxWidth = static_cast<double>(decision.chosen->maxx - decision.chosen->minx + 1);
  }
  sighting.referenceX = reference.x;
  sighting.frameWidth = frameWidth;
  sighting.time = time;
  return sighting;
}

// The frame's command, from the follow controller (its state changes
// reported on standard error) or the turning law (with --hold's repeated
// command in the decision); true when the line took it whole.
bool driveFrame(const FrameDecision& decision, const CommandLine& line, DriveMemory& memory,
                const FollowSighting& sighting, bool debug, std::string& text) {
  if (!line.driveFollow) return steerToward(decision, debug, text);
  const FollowMode before = memory.follow.mode;
  const WheelCommand wheels = followStep(line.follow, memory.follow, sighting);
  reportFollowMode(std::cerr, before, memory.follow);
  return sendDriveCommand(wheels.left, wheels.right, text);
}

void writeSnapshot(const cv::Mat& image, char* filename) {
  jpegWrite(image.data, image.channels(), filename, image.cols, image.rows, static_cast<int>(image.step));
}

// What blob.jpg shows: the rendered frame, and with several signatures a
// copy of it (into marked) with every signature's targets boxed in its
// window's colour under their tracking IDs; signature 1's rendering stays
// as a one-window run draws it.
const cv::Mat& blobSnapshot(const FramePipeline& pipeline, const TargetRun& targets, cv::Mat& marked) {
  const int count = signatureCount(targets.signatures);
  if (count <= 1) return pipeline.working;
  std::vector<ColourWindow> windows = {pipeline.window};
  for (int signature = 2; signature <= count; ++signature) {
    windows.push_back(signatureWindow(targets.signatures, signature));
  }
  pipeline.working.copyTo(marked);
  drawTargetMarks(marked, targets.targets, windows);
  return marked;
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

// The debug snapshots' temporaries that an earlier run left behind go.
void prepareSnapshots(bool debug) {
  if (debug) {
    removeStaleReplacements(maskSnapshotName);
    removeStaleReplacements(blobSnapshotName);
  }
}

// Opens the camera and asks it for the format given, then prints the
// start-up lines: the window and the options on standard output, the camera
// on standard error. The status to end with, with one line, when a pipeline
// did not open or start; 0 when the camera opened.
int openCameraAndReport(Camera& camera, const CommandLine& line) {
  quietCaptureLibrary();  // a source's problems are reported in huepilot's own lines
  const double startSeconds = line.cameraTimeout > 0 ? line.cameraTimeout : defaultPipelineStartSeconds;
  openCamera(camera, line.cameraIndex, line.cameraName, line.capture.api, startSeconds);
  const int status =
      reportSourceNotOpened(std::cerr, camera, line.cameraIndex, line.cameraName, line.capture.api, startSeconds);
  if (status != 0) return status;
  // The format is asked for before the first frame, so the report below and
  // the working images show what the camera gives after the request.
  const std::vector<std::string> captureReport = applyCaptureRequest(camera, line.capture);
  reportColourWindow(std::cout, line.tracking.window);
  reportOptionSettings(std::cout, line);
  reportCamera(std::cerr, camera);
  for (const std::string& reportLine : captureReport) {
    std::cerr << reportLine << std::endl;
  }
  // The report of a source that did not open reads as one that did
  // ("camera opened", zero sizes): the advice names it and what to try.
  if (!cameraOpened(camera)) printAdvice(std::cerr, "huepilot", sourceNotOpenedAdvice(line.cameraIndex, line.cameraName));
  return 0;
}

// Opens the serial line into comm and hands it to the drive link; false,
// with the reason on standard error, when it does not open.
bool openSerialLine(const CommandLine& line, bool exitHandlers) {
  if (line.serialPath != NULL) {
    port_name = line.serialPath;
  }
  baud_rate = line.baudCode;
  comm = new SerialComm();
  err = comm->connect(port_name, baud_rate);
  if (err == -1) {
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
  startDriveLink(comm, DriveLinkSettings{port_name, baud_rate, line.reopenSerial,
                                         exitHandlers || line.cameraTimeout > 0});
  return true;
}

// Sizes the working images from the first frame and returns the reference
// point, reported when it is the frame's centre.
CvPoint2D64f startTracking(FramePipeline& pipeline, const cv::Mat& firstFrame, const CommandLine& line) {
  const CvPoint2D64f reference = setUpTracking(pipeline, firstFrame.size(), line.tracking);
  if (line.tracking.referenceKind == referenceFrameCentre) {
    reportReferencePoint(std::cout, reference);
  }
  return reference;
}

// The links' end: their last messages delivered within a bounded wait.
void finishLinks() {
  finishMqttLink();
  finishRobotLinks();
}

// --mavlink, --blocks-serial, --mqtt: each on threads of its own, fed with
// every frame's outcome. Finished at exit after the line's last command
// (the exit handling's own work, registered after this, runs first). False
// when the MQTT settings cannot be used.
bool startLinks(const CommandLine& line, FrameConsumers& consumers) {
  startRobotLinks(line.links, consumers);
  const int signatures = 1 + static_cast<int>(line.targets.signatures.size());
  if (!startMqttLink(line.links, signatures, postedWindows, consumers)) return false;
  std::atexit(finishLinks);
  return true;
}

// The windows posted since the last frame become the pipeline's (signature
// 1) and the other signatures'; a new one is named on standard error.
void applyPostedWindow(FramePipeline& pipeline, TargetRun& targets) {
  if (takePostedWindow(postedWindows, pipeline.window)) {
    std::cerr << "huepilot: window changed: " << colourWindowArguments(pipeline.window) << std::endl;
  }
  for (int signature = 2; signature <= signatureCount(targets.signatures); ++signature) {
    ColourWindow window = signatureWindow(targets.signatures, signature);
    if (takePostedWindow(postedWindows, window, signature) && setSignatureWindow(targets.signatures, signature, window)) {
      std::cerr << "huepilot: window changed: signature " << signature << ": " << colourWindowNumbers(window)
                << std::endl;
    }
  }
}

// The camera controls posted since the last frame, set between frames as
// at start, each with its report line on standard error and for the page.
void applyPostedControls(Camera& camera) {
  std::vector<CameraControl> controls;
  if (!takeCameraControls(postedControls, controls)) return;
  CaptureRequest request;
  request.controls = controls;
  const std::vector<std::string> report = applyCaptureRequest(camera, request);
  for (const std::string& reportLine : report) std::cerr << "huepilot: " << reportLine << std::endl;
  noteControlReport(postedControls, report);
}

// The run's processedFrame-th processed frame, as feed read it (its
// capture time, the source's drops): the posted window taken, the frame's
// targets and decision seen from reference, its command, the debug
// snapshots. Returns its outcome.
FrameOutcome runFrame(FramePipeline& pipeline, const cv::Mat& frame, CvPoint2D64f reference, long processedFrame,
                      const FrameFeed& feed, const CommandLine& line, DriveMemory& drive) {
  const bool debug = line.debugMode == 1;
  TargetRun& targets = drive.targets;
  FrameOutcome outcome;
  outcome.startTime = monotonicSeconds();
  outcome.processedFrame = processedFrame;
  outcome.cameraFrame = 1 + processedFrame * line.every;  // the first frame, then every - 1 skipped before each
  outcome.captureTime = feed.captureTime;
  outcome.countsDrops = feed.droppedFrames >= 0;
  outcome.droppedFrames = outcome.countsDrops ? feed.droppedFrames : 0;
  outcome.frame = &frame;
  outcome.pipeline = &pipeline;
  outcome.reference = reference;
  applyPostedWindow(pipeline, targets);
  outcome.decision = decideTargets(targets, pipeline, frame, reference);
  outcome.targets = targets.targets;
  outcome.steerId = targets.steerId;
  if (debug) {
    writeSnapshot(pipeline.mask, maskSnapshotName);
  }
  const double time = followTime(drive, feed.streamTime, outcome.startTime);
  const FollowSighting sighting = sightingOf(outcome.decision, reference, frame.cols, time);
  outcome.sentWhole = driveFrame(outcome.decision, line, drive, sighting, debug, outcome.command);
  outcome.commandTime = monotonicSeconds();
  if (debug) {
    writeSnapshot(blobSnapshot(pipeline, targets, drive.markedSnapshot), blobSnapshotName);
  }
  outcome.endTime = monotonicSeconds();
  return outcome;
}

}  // namespace

int main(int argc, char** argv) {
  prepareProcessStart("huepilot");
  CommandLine line;
  std::string problem;
  int status = 0;
  if (endsBeforeRun(parseCommandLine(argc, argv, line, problem), problem, argc, argv, status)) {
    return status;
  }
  for (const std::string& warning : argumentWarnings(line.tracking.window, line.ignoredArguments)) {
    printWarning(std::cerr, "huepilot", warning);
  }
  FrameConsumers consumers;  // each processed frame's outcome goes to them, in this order
  if (!startLiveTuning(line, postedWindows, postedControls, consumers)) return 1;  // --settings-file's window, --serve's page
  const bool debug = line.debugMode == 1;
  ignoreBrokenPipes();
  startRewind(line, consumers);  // --rewind: the recorder, the saver and SIGUSR1
  if (!line.blobsOut.empty() && !startBlobsOut(line.blobsOut, consumers, problem)) {
    std::cerr << "huepilot: " << problem << std::endl;
    return 1;
  }
  if (!startLinks(line, consumers)) return 1;
  const bool exitHandlers = installExitHandling(line.stopOnExit, debug, rewindExitWork());
  prepareSnapshots(debug);

  Camera camera;
  const int cameraStatus = openCameraAndReport(camera, line);
  if (cameraStatus != 0) {
    return cameraStatus;
  }
  FramePipeline pipeline;  // holds the blob set from here on
  if (!openSerialLine(line, exitHandlers)) {
    return 1;
  }
  FrameFeed feed;  // the camera, watched with --camera-timeout
  // Every frame's capture time: its age is part of its outcome.
  startFrameFeed(feed, camera, line.cameraIndex, line.cameraName, line.capture, line.cameraTimeout,
                 line.reopenCamera, true);
  feed.play.settings = line.play;  // --realtime, --loop
  feed.play.rate = playRate(cameraFrameRate(camera));

  // The first frame only sizes the images, which live until the process ends.
  cv::Mat frame;
  if (!nextFrame(feed, frame, cv::Size(), 0)) {
    return -1;
  }
  const CvPoint2D64f reference = startTracking(pipeline, frame, line);
  feed.wantStreamTime = line.driveFollow;
  DriveMemory drive;  // every signature's targets, their IDs, the steering target, the hold; the follow controller
  setUpTargets(drive.targets, pipeline, line.targets);
  FrameStats stats;
  startFrameStats(stats, line.statsInterval, monotonicSeconds());
  if (!line.targets.signatures.empty()) stats.signatures = signatureCount(drive.targets.signatures);
  addStatsConsumer(consumers, stats, std::cerr);  // --stats
  notifyServiceReady();

  for (long processed = 1;; ++processed) {
    applyPostedControls(camera);
    if (!nextFrame(feed, frame, pipeline.working.size(), line.every - 1)) {
      flushFrameStats(stats, monotonicSeconds(), std::cerr);
      return -1;
    }
    handToConsumers(consumers, runFrame(pipeline, frame, reference, processed, feed, line, drive));
    notifyServiceWatchdog();
  }
}

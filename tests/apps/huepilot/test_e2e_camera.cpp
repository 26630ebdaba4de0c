// The built huepilot on the cameras of the field: a live GStreamer source,
// a source that stalls (a pipeline reading a FIFO that the test stops
// feeding) with and without reopening, and the service manager's
// notifications on a socket of the test's own.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/videoio.hpp>

#include "support/test_app_support.h"

namespace {

const std::vector<std::string> targetWindow = {"50", "70", "120", "-1", "100", "255"};
const std::vector<std::string> targetSettings = {"hMin: 50, hMax: 70", "sMin: 120, sMax: 4294967295",
                                                 "vMin: 100, vMax: 255"};

std::vector<std::string> args(std::vector<std::string> options, const std::vector<std::string>& window) {
  options.insert(options.end(), window.begin(), window.end());
  options.push_back("0");
  return options;
}

// "D,<left>,<right>\r\n" with two integers written plainly.
bool wellFormed(const std::string& command) {
  int left, right;
  if (std::sscanf(command.c_str(), "D,%d,%d", &left, &right) != 2) return false;
  char again[64];
  std::snprintf(again, sizeof again, "D,%d,%d\r\n", left, right);
  return command == again;
}

TEST(GStreamerSource, LiveTestSourceReportsWholeAndSteersAtASixthOfItsRate) {
  // 90 buffers at 30 frames per second: three seconds, then the end of the
  // stream. The white ball moves over black: the window keeps bright grey.
  // The appsink is the test picture's of docs/cameras.md: every buffer kept,
  // each handed over as it comes (sync=false), not after the latency.
  const std::string pipeline =
      "videotestsrc is-live=true num-buffers=90 pattern=ball ! video/x-raw,width=320,height=240,framerate=30/1 ! "
      "videoconvert ! video/x-raw,format=BGR ! appsink sync=false";
  if (!pipelineOpens(pipeline)) GTEST_SKIP() << "no videotestsrc here";
  const std::vector<std::string> ballWindow = {"0", "180", "0", "40", "200", "255"};
  TempDir work;
  const RunResult run = runHuepilot(args({"--camera", pipeline, "--stats", "1"}, ballWindow), RunOptions{work.path});
  EXPECT_EQ(run.status, 255) << run.err;

  // The report as for any source, OpenCV's warnings kept off it.
  EXPECT_EQ(lines(run.out), (std::vector<std::string>{"hMin: 0, hMax: 180", "sMin: 0, sMax: 40",
                                                      "vMin: 200, vMax: 255", "stats every 1 s"}));
  const std::vector<std::string> err = lines(run.err);
  const std::vector<std::string> report = {"camera opened", "frame width = 320", "frame height = 240", "fps = 30",
                                           "format = 0"};
  ASSERT_GE(err.size(), report.size() + 2) << run.err;
  EXPECT_EQ(std::vector<std::string>(err.begin(), err.begin() + report.size()), report);
  EXPECT_EQ(err[err.size() - 2], "frame not grabbed properly") << "then the last stats line";

  // Every buffer is read (appsink keeps them all): the first sizes the
  // images, then every sixth is processed (7, 13, ... 85): 14 commands,
  // each well formed, most steering toward the ball.
  const std::vector<std::string> sent = commands(run.serial);
  EXPECT_EQ(sent.size(), 14u);
  int steering = 0;
  for (const std::string& command : sent) {
    EXPECT_TRUE(wellFormed(command)) << command;
    steering += command != stopCommand;
  }
  EXPECT_GT(steering, 5);

  // The pace: a sixth of 30 frames per second, in the stats line of the
  // second second (in the first, a slow start-up may leave frames queued
  // that then come in a burst).
  int frames;
  double rate;
  ASSERT_EQ(std::sscanf(err[report.size() + 1].c_str(), "stats: %d frames, %lf frames/s", &frames, &rate), 2)
      << run.err;
  EXPECT_NEAR(rate, 5.0, 1.0);
  // Each buffer's capture time: a frame read as it comes is younger at its
  // command than two frame periods (66.7 ms), and never negative.
  const std::string& statsLine = err[report.size() + 1];
  const std::size_t age = statsLine.find(", capture to command median ");
  ASSERT_NE(age, std::string::npos) << statsLine;
  double median, largest;
  ASSERT_EQ(std::sscanf(statsLine.c_str() + age, ", capture to command median %lf ms max %lf ms", &median, &largest), 2)
      << statsLine;
  EXPECT_GT(median, 0.0);
  EXPECT_LT(median, 2 * 1000.0 / 30);
  EXPECT_GE(largest, median);
  // The appsink keeps every buffer: the source counts its drops, and none.
  const std::string noDrops = ", source dropped 0";
  EXPECT_EQ(statsLine.substr(statsLine.size() - std::min(statsLine.size(), noDrops.size())), noDrops);
}

TEST(GStreamerSource, AnAppsinkThatDropsHasItsDropsCounted) {
  // 300 buffers as fast as they come, into an appsink that holds one and
  // drops the older: every buffer is either pulled or dropped. Pulled by
  // the last command: the first frame and six for each command.
  const std::string pipeline =
      "videotestsrc num-buffers=300 pattern=ball ! video/x-raw,width=320,height=240,framerate=1000/1 ! "
      "videoconvert ! video/x-raw,format=BGR ! appsink sync=false drop=true max-buffers=1";
  if (!pipelineOpens(pipeline)) GTEST_SKIP() << "no videotestsrc here";
  TempDir work;
  const RunResult run = runHuepilot(args({"--camera", pipeline, "--stats", "1000"},
                                         {"0", "180", "0", "40", "200", "255"}), RunOptions{work.path});
  EXPECT_EQ(run.status, 255) << run.err;
  const std::vector<std::string> err = lines(run.err);
  ASSERT_FALSE(err.empty());
  long dropped = -1;
  const std::size_t at = err.back().find(", source dropped ");
  ASSERT_NE(at, std::string::npos) << run.err;
  ASSERT_EQ(std::sscanf(err.back().c_str() + at, ", source dropped %ld", &dropped), 1);
  const long pulled = 1 + 6 * static_cast<long>(commands(run.serial).size());
  EXPECT_GT(dropped, 0) << "a consumer six times slower than the source";
  EXPECT_LE(pulled + dropped, 300);
  EXPECT_GE(pulled + dropped, 300 - 60) << "the drops are all counted";
}

// A pipeline with no first frame by --camera-timeout ends the run with the
// stalled camera's status and one line, before the serial line is opened:
// one whose source opens but never delivers (a FIFO held open, never
// written) and one that blocks in its state change (a FIFO nobody opens for
// writing, which filesrc waits for).
TEST(GStreamerSource, APipelineThatDoesNotStartEndsWithStatus3WithinTheTimeout) {
  if (!pipelineOpens("videotestsrc num-buffers=1 ! video/x-raw,format=BGR,width=64,height=48 ! rawvideoparse "
                     "width=64 height=48 format=bgr ! appsink")) {
    GTEST_SKIP() << "no rawvideoparse here";
  }
  for (const bool writerHeld : {true, false}) {
    SCOPED_TRACE(writerHeld ? "never delivers" : "blocks in its state change");
    TempDir dir, work;
    const std::string fifo = dir.path + "/camera.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int writer = writerHeld ? open(fifo.c_str(), O_RDWR | O_CLOEXEC) : -1;
    const std::string pipeline = "filesrc location=" + fifo +
                                 " ! rawvideoparse width=64 height=48 format=bgr framerate=30/1 ! videoconvert ! "
                                 "video/x-raw,format=BGR ! appsink";
    const auto start = std::chrono::steady_clock::now();
    const RunResult run =
        runHuepilot(args({"--camera-timeout", "1", "--camera", pipeline}, targetWindow), RunOptions{work.path});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (writer >= 0) close(writer);
    EXPECT_EQ(run.status, 3) << run.err;
    EXPECT_GE(seconds, 0.9);
    EXPECT_LT(seconds, 2.0);
    EXPECT_EQ(lines(run.err), std::vector<std::string>{"camera: the GStreamer pipeline gave no frame within 1 s of "
                                                       "its start: ending with status 3"});
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.serial, "");
  }
}

// The same frames through GStreamer (raw frames parsed from a file) and
// through OpenCV's sequence reader (as PNG pictures) give the same bytes on
// the line.
TEST(GStreamerSource, RawFramesThroughAPipelineSteerAsThroughOpenCVsReader) {
  TempDir clip, work;
  std::vector<cv::Mat> frames;
  std::string raw;
  for (int n = 0; n < 25; ++n) {
    frames.push_back(drawFrame(cv::Size(64, 48), ClipFrame{{cv::Rect(2 * n, 4 + n, 14, 14)}}));
    raw.append(reinterpret_cast<const char*>(frames.back().data), frames.back().total() * 3);
  }
  const std::string rawPath = clip.path + "/frames.bgr";
  FILE* file = std::fopen(rawPath.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(std::fwrite(raw.data(), 1, raw.size(), file), raw.size());
  std::fclose(file);
  const std::string pipeline = "filesrc location=" + rawPath +
                               " ! rawvideoparse width=64 height=48 format=bgr framerate=30/1 ! videoconvert ! "
                               "video/x-raw,format=BGR ! appsink";
  if (!pipelineOpens(pipeline)) GTEST_SKIP() << "no rawvideoparse here";
  const RunResult throughGStreamer = runHuepilot(args({"--camera", pipeline}, targetWindow), RunOptions{work.path});
  const RunResult throughOpenCV =
      runHuepilot(args({"--camera", writePngImages(clip.path, frames)}, targetWindow), RunOptions{work.path});
  EXPECT_EQ(throughGStreamer.status, 255) << throughGStreamer.err;
  EXPECT_EQ(throughOpenCV.status, 255) << throughOpenCV.err;
  ASSERT_EQ(commands(throughOpenCV.serial).size(), 4u);  // frames 7, 13, 19 and 25
  EXPECT_NE(commands(throughOpenCV.serial)[0], commands(throughOpenCV.serial)[3]);
  EXPECT_EQ(throughGStreamer.serial, throughOpenCV.serial);
  EXPECT_EQ(lines(throughGStreamer.err).back(), "frame not grabbed properly");
}

TEST(GStreamerSource, APipelineThatDoesNotOpenIsOneLineOfHuepilots) {
  const std::string pipeline = "videotestsrc ! no-such-element ! appsink";
  TempDir work;
  const RunResult run = runHuepilot(args({"--camera", pipeline}, targetWindow), RunOptions{work.path});
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(lines(run.err), (std::vector<std::string>{
                                "camera: the GStreamer pipeline did not open (try it with gst-launch-1.0, its "
                                "appsink replaced by fakesink): '" + pipeline + "'"}));
  EXPECT_EQ(run.out, "") << "nothing is reported before the camera opens";
  EXPECT_EQ(run.serial, "");
}

// An element that fails while the pipeline runs: its error is one line of
// huepilot's (each further error the failure sets off, one more), GStreamer
// itself prints nothing, the frames before it were steered, and the run
// ends as at a lost frame.
TEST(GStreamerSource, AnErrorWhileRunningIsOneLineEach) {
  const std::string pipeline =
      "videotestsrc num-buffers=60 pattern=ball ! video/x-raw,width=64,height=48 ! identity error-after=20 ! "
      "videoconvert ! video/x-raw,format=BGR ! appsink";
  if (!pipelineOpens("videotestsrc num-buffers=1 ! identity ! videoconvert ! appsink")) {
    GTEST_SKIP() << "no videotestsrc here";
  }
  TempDir work;
  const RunResult run = runHuepilot(args({"--camera", pipeline}, targetWindow), RunOptions{work.path});
  EXPECT_EQ(run.status, 255);
  const std::vector<std::string> err = lines(run.err);
  const std::string failed = "camera: the GStreamer pipeline failed: ";
  ASSERT_FALSE(err.empty());
  EXPECT_EQ(err.back(), "frame not grabbed properly") << run.err;
  std::vector<std::string> failures;
  for (const std::string& line : err) {
    if (line.rfind("camera opened", 0) == 0 || line.rfind("frame ", 0) == 0 || line.rfind("fps =", 0) == 0 ||
        line.rfind("format =", 0) == 0) {
      continue;
    }
    EXPECT_EQ(line.rfind(failed, 0), 0u) << "a line not of huepilot's: " << line;
    failures.push_back(line);
  }
  ASSERT_FALSE(failures.empty()) << run.err;
  EXPECT_EQ(failures.front().rfind(failed + "identity0: ", 0), 0u) << failures.front();
  // The first frame sizes the images; of the 19 that follow, frames 7 and 13
  // and 19 are processed (20 buffers passed before the failure).
  EXPECT_EQ(commands(run.serial).size(), 3u) << run.serial;
}

// huepilot alone, without its module of OpenCV's readers: a pipeline runs as
// ever (GStreamer's own interface needs none of OpenCV's video input), and a
// sequence, which needs it, ends with one line.
TEST(GStreamerSource, APipelineNeedsNoneOfOpenCVsVideoInput) {
  const std::string pipeline =
      "videotestsrc num-buffers=13 pattern=ball ! video/x-raw,width=64,height=48 ! videoconvert ! "
      "video/x-raw,format=BGR ! appsink";
  if (!pipelineOpens(pipeline)) GTEST_SKIP() << "no videotestsrc here";
  TempDir alone, clip, work;
  const std::string program = alone.path + "/huepilot";
  {
    std::ifstream from(HUEPILOT_BINARY, std::ios::binary);
    std::ofstream to(program, std::ios::binary);
    to << from.rdbuf();
  }
  ASSERT_EQ(chmod(program.c_str(), 0755), 0);
  const std::vector<std::string> ballWindow = {"0", "180", "0", "40", "200", "255"};
  const RunResult piped = runProgram(program, args({"--camera", pipeline}, ballWindow), RunOptions{work.path});
  EXPECT_EQ(piped.status, 255) << piped.err;
  EXPECT_EQ(commands(piped.serial).size(), 2u) << piped.err;  // frames 7 and 13
  EXPECT_EQ(lines(piped.err).front(), "camera opened");

  const std::string sequence = writePngSequence(clip.path, cv::Size(64, 48), std::vector<ClipFrame>(7));
  const RunResult read = runProgram(program, args({"--camera", sequence}, targetWindow), RunOptions{work.path});
  EXPECT_EQ(read.status, 255);
  const std::vector<std::string> err = lines(read.err);
  ASSERT_EQ(err.size(), 1u) << read.err;
  EXPECT_EQ(err[0].rfind("camera: OpenCV's video input did not load: ", 0), 0u) << err[0];
  EXPECT_EQ(read.serial, "");
}

// --- A source that stalls -----------------------------------------------------

// A FIFO the test feeds with raw 64 x 48 frames holding the target, read by
// a GStreamer pipeline at 30 frames per second. The test holds a descriptor
// open for reading and writing: while it is open the pipeline's read waits
// (a stall, not an end); once closed the pipeline sees its end. The parser
// passes a frame on when the next one begins or the stream ends, so a
// stalled pipeline delivers one frame fewer than the test wrote.
class StallingSource : public testing::Test {
 protected:
  void SetUp() override {
    path = dir.path + "/camera.fifo";
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    pipeline = "filesrc location=" + path +
               " ! rawvideoparse width=64 height=48 format=bgr framerate=30/1 ! videoconvert ! "
               "video/x-raw,format=BGR ! appsink";
    if (!gstreamerHasRawVideoParse()) GTEST_SKIP() << "no rawvideoparse here";
    openWriter();
  }
  void TearDown() override {
    if (writer >= 0) close(writer);
  }
  static bool gstreamerHasRawVideoParse() {
    return pipelineOpens("videotestsrc num-buffers=1 ! video/x-raw,format=BGR,width=64,height=48 ! rawvideoparse "
                         "width=64 height=48 format=bgr ! appsink");
  }
  // Opening for reading and writing never waits for the other end.
  void openWriter() {
    writer = open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    fcntl(writer, F_SETPIPE_SZ, 1 << 20);  // room for every frame a test writes at once
  }
  // count frames, the target left of centre.
  void writeFrames(int count) {
    const cv::Mat frame = drawFrame(cv::Size(64, 48), ClipFrame{{cv::Rect(8, 16, 16, 16)}});
    for (int i = 0; i < count; ++i) {
      ASSERT_EQ(write(writer, frame.data, frame.total() * 3), static_cast<ssize_t>(frame.total() * 3));
    }
  }
  TempDir dir, work;
  std::string path, pipeline;
  int writer = -1;
};

// When each command arrived, seconds from the first.
struct CommandClock {
  std::vector<double> arrivals;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  void note(const RunControl& control) {
    const std::size_t count = commands(control.sofar->serial).size();
    const double now = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    while (arrivals.size() < count) arrivals.push_back(now);
  }
};

TEST_F(StallingSource, NoFrameForTheTimeoutSendsTheStopCommandAndEndsWithStatus3) {
  // 19 frames delivered: 7, 13 and 19 processed; then the read waits for
  // ever.
  writeFrames(20);
  CommandClock clock;
  RunOptions options{work.path};
  options.duringRun = [&clock](RunControl& control) { clock.note(control); };
  const RunResult run = runHuepilot(args({"--camera-timeout", "1", "--camera", pipeline}, targetWindow), options);
  EXPECT_EQ(run.status, 3) << run.err;
  const std::vector<std::string> sent = commands(run.serial);
  ASSERT_EQ(sent.size(), 4u) << run.serial << run.err;
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(wellFormed(sent[i]) && sent[i] != stopCommand) << sent[i];
  }
  EXPECT_EQ(sent[3], stopCommand);
  ASSERT_EQ(clock.arrivals.size(), 4u);
  // The last frame came just before the last drive command; the watchdog
  // looks twenty times a second, the test's reads ten times.
  EXPECT_GT(clock.arrivals[3] - clock.arrivals[2], 0.85);
  EXPECT_LT(clock.arrivals[3] - clock.arrivals[2], 1.5);
  EXPECT_EQ(lines(run.out), concat(targetSettings, {"camera timeout 1 s"}));
  const std::vector<std::string> err = lines(run.err);
  ASSERT_FALSE(err.empty());
  EXPECT_EQ(err.back(), "camera: no frame for 1 s: stop command sent, ending with status 3");
  EXPECT_EQ(err.size(), 6u) << "the start-up report and the stall's line: " << run.err;
}

TEST_F(StallingSource, ReopenedSourceThatComesBackIsSteeredAgain) {
  // 13 frames delivered, a stall, then the FIFO's end: the pipeline's read
  // fails and the source is reopened, which waits for a writer; 13 frames
  // more, a second stall, and the test ends the run.
  writeFrames(14);
  int phase = 0;
  std::chrono::steady_clock::time_point closedAt;
  RunOptions options{work.path};
  options.duringRun = [&](RunControl& control) {
    const std::string& err = control.sofar->err;
    const std::string stall = "camera: no frame for 1 s";
    if (phase == 0 && err.find(stall) != std::string::npos) {
      close(writer);
      writer = -1;
      closedAt = std::chrono::steady_clock::now();
      phase = 1;
    } else if (phase == 1 && std::chrono::steady_clock::now() - closedAt > std::chrono::milliseconds(500)) {
      openWriter();
      writeFrames(14);
      phase = 2;
    } else if (phase == 2 && err.find(stall, err.find("frames again")) != std::string::npos &&
               err.find("frames again") != std::string::npos) {
      kill(control.pid, SIGTERM);
      phase = 3;
    }
  };
  const RunResult run =
      runHuepilot(args({"--camera-timeout", "1", "--reopen-camera", "--camera", pipeline}, targetWindow), options);
  EXPECT_EQ(run.status, 128 + SIGTERM) << run.err;
  EXPECT_EQ(phase, 3);

  // Frames 7 and 13; the stop; after the reopen frames 6 and 12 (the
  // first read of the reopened source skips as every read of the loop
  // does); the second outage's stop.
  const std::vector<std::string> sent = commands(run.serial);
  ASSERT_EQ(sent.size(), 6u) << run.serial << run.err;
  for (int i : {0, 1, 3, 4}) EXPECT_TRUE(wellFormed(sent[i]) && sent[i] != stopCommand) << i << sent[i];
  EXPECT_EQ(sent[2], stopCommand);
  EXPECT_EQ(sent[5], stopCommand);

  EXPECT_EQ(lines(run.out), concat(targetSettings, {"camera timeout 1 s, reopening"}));
  const std::vector<std::string> err = lines(run.err);
  ASSERT_EQ(err.size(), 8u) << run.err;
  const std::string outage = "camera: no frame for 1 s: stop command sent, reopening the source about once a second";
  EXPECT_EQ(err[5], outage);
  EXPECT_EQ(err[6], "camera: frames again after 1 reopen");
  EXPECT_EQ(err[7], outage);
}

TEST(WatchedCamera, AFileStillEndsAtItsEndWithStatus255) {
  // The end of a clip is not a stall: no waiting, no stop command of the
  // watch, the report as without the option.
  TempDir clip, work;
  const std::string source = writePngSequence(clip.path, cv::Size(160, 120), std::vector<ClipFrame>(13));
  const auto start = std::chrono::steady_clock::now();
  const RunResult run =
      runHuepilot(args({"--camera-timeout", "5", "--reopen-camera", "--camera", source}, targetWindow),
                  RunOptions{work.path});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(commands(run.serial), std::vector<std::string>(2, stopCommand));  // frames 7 and 13, no target
  EXPECT_EQ(lines(run.err), concat(propertyLines(source), {"frame not grabbed properly"}));
}

// --- The service manager's notifications --------------------------------------

TEST(ServiceNotify, ReadyOnceThenOneWatchdogPerProcessedFrame) {
  TempDir clip, work, sockets;
  const std::string source = writePngSequence(clip.path, cv::Size(160, 120), std::vector<ClipFrame>(13));
  const std::string path = sockets.path + "/notify";
  const int socketFd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  ASSERT_GE(socketFd, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(bind(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  RunOptions options{work.path};
  options.environment = {{"NOTIFY_SOCKET", path}};
  const RunResult run = runHuepilot(args({"--camera", source}, targetWindow), options);
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(commands(run.serial).size(), 2u);  // frames 7 and 13

  std::vector<std::string> messages;
  char buffer[256];
  ssize_t n;
  while ((n = recv(socketFd, buffer, sizeof buffer, 0)) > 0) messages.push_back(std::string(buffer, n));
  close(socketFd);
  EXPECT_EQ(messages, (std::vector<std::string>{"READY=1", "WATCHDOG=1", "WATCHDOG=1"}));
  // The report is as without the socket.
  EXPECT_EQ(lines(run.err), concat(propertyLines(source), {"frame not grabbed properly"}));
}

}  // namespace

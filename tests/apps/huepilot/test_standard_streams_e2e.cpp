// Both programs started with standard descriptors closed, as a shell's
// `1>&-` leaves them: nothing they open later takes those numbers, so what
// they print never reaches the serial line, a snapshot or a client.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "support/test_app_support.h"

namespace {

// 6 * 5 + 1 frames: the first sizes the images, then every sixth is
// processed, five in all.
const int processedFrames = 5;

TEST(StandardStreams, ClosedOnesNeverCarryTracesOrMessagesToTheLine) {
  TempDir clip;
  const std::vector<ClipFrame> frames(6 * processedFrames + 1, ClipFrame{{cv::Rect(2, 2, 20, 20)}});
  const std::string source = writePngSequence(clip.path, cv::Size(64, 48), frames);
  const std::regex wholeCommand("D,-?[0-9]+,-?[0-9]+\r\n");
  const std::vector<std::vector<int>> closings = {{1}, {2}, {0, 1, 2}};
  for (const std::vector<int>& closed : closings) {
    std::string name;
    for (int fd : closed) name += std::to_string(fd) + ">&- ";
    SCOPED_TRACE(name);
    TempDir work;
    RunOptions options;
    options.workdir = work.path;
    options.closedDescriptors = closed;
    // Debug mode: a trace on standard output every processed frame, and
    // "frame not grabbed properly" on standard error at the end.
    const RunResult run = runHuepilot({"--camera", source, "50", "70", "120", "-1", "100", "255", "1"}, options);
    EXPECT_EQ(run.status, 255) << run.err;
    const std::vector<std::string> received = commands(run.serial);
    EXPECT_EQ(received.size(), static_cast<std::size_t>(processedFrames)) << run.serial;
    for (const std::string& command : received) {
      EXPECT_TRUE(std::regex_match(command, wholeCommand)) << "on the line: '" << command << "'";
    }
  }
}

std::string descriptorTarget(pid_t pid, int fd) {
  char target[4096];
  const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
  const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
  return length < 0 ? "(closed)" : std::string(target, length);
}

// The tuning server opens a picture and sockets; with all three closed the
// listening socket would be descriptor 0 and a client's connection 1.
TEST(StandardStreams, TheTuningServerHasAllThreeOnDevNull) {
  TempDir dir;
  const std::string picture = dir.file("still.png");
  ASSERT_TRUE(cv::imwrite(picture, drawFrame(cv::Size(64, 48), ClipFrame{{cv::Rect(2, 2, 20, 20)}})));
  const int port = freeLoopbackPort();
  ASSERT_GT(port, 0);
  ChildOptions options;
  options.closedDescriptors = {0, 1, 2};
  ChildProcess server(HUEPILOT_TUNE_BINARY, {"--serve", "127.0.0.1:" + std::to_string(port), picture}, options);
  ASSERT_GT(server.pid, 0) << server.problem;
  int client = -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while ((client = connectLoopback(port)) < 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_GE(client, 0) << "the server never listened";
  for (int fd = 0; fd <= 2; ++fd) EXPECT_EQ(descriptorTarget(server.pid, fd), "/dev/null") << "descriptor " << fd;
  close(client);
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait(10000), 0);
}

}  // namespace

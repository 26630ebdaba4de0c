// Where the tuning page listens, as its user sees it at start: a page open
// to every network the machine is on comes with one warning line on
// standard error; the address line stays the same.
#include <poll.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "support/test_app_support.h"

namespace {

struct Started {
  int status = -1;       // after SIGTERM; 1 when it could not listen
  std::string addressLine;
  std::string err;
};

// Starts huepilot-tune --serve serve on a still picture, waits for its
// address line (or its end), and stops it.
Started serveAndStop(const std::string& serve, const std::string& picture) {
  Started started;
  ChildProcess server(HUEPILOT_TUNE_BINARY, {"--serve", serve, picture});
  if (server.pid < 0) return started;
  setNonBlocking(server.stdoutFd);
  setNonBlocking(server.stderrFd);
  std::string out;
  bool outOpen = true, errOpen = true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (outOpen && out.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd fds[2] = {{server.stdoutFd, POLLIN, 0}, {server.stderrFd, POLLIN, 0}};
    poll(fds, errOpen ? 2 : 1, 100);
    readAvailable(server.stdoutFd, out, outOpen);
    if (errOpen) readAvailable(server.stderrFd, started.err, errOpen);
  }
  started.addressLine = out.substr(0, out.find('\n'));
  server.signal(SIGTERM);
  started.status = server.wait(10000);
  if (errOpen) readAvailable(server.stderrFd, started.err, errOpen);
  return started;
}

TEST(TuneServerAddress, EveryAddressIsWarnedOfOnceAndLoopbackIsNot) {
  TempDir dir;
  const std::string picture = dir.file("still.png");
  ASSERT_TRUE(cv::imwrite(picture, drawFrame(cv::Size(64, 48), ClipFrame{{cv::Rect(2, 2, 20, 20)}})));
  const struct Case {
    const char* serve;
    const char* address;  // as the warning and the page's address name it
    bool warned;
  } cases[] = {
      {"0.0.0.0:0", "0.0.0.0", true},
      {"[::]:0", "::", true},
      {"127.0.0.1:0", "127.0.0.1", false},
      {"[::1]:0", "::1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.serve);
    const Started started = serveAndStop(c.serve, picture);
    const bool ipv6 = std::string(c.address).find(':') != std::string::npos;
    if (ipv6 && started.status == 1) {
      continue;  // no IPv6 on this machine
    }
    EXPECT_EQ(started.status, 0) << started.err;
    const std::string shown = ipv6 ? "[" + std::string(c.address) + "]" : c.address;
    EXPECT_EQ(started.addressLine.rfind("huepilot-tune: serving the tuning page at http://" + shown + ":", 0), 0u)
        << started.addressLine;
    const std::vector<std::string> warning = {"huepilot-tune: warning: listening on every address (" +
                                              std::string(c.address) +
                                              "): the page is open to every network this machine is on"};
    EXPECT_EQ(lines(started.err), c.warned ? warning : std::vector<std::string>()) << started.err;
  }
}

}  // namespace

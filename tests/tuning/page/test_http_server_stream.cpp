// The HTTP layer's streams under a slow viewer: each part carries the time
// it was made, and the viewer reads 100 KB a second through a small
// receive buffer. The parts it gets must be recent ones, not a backlog the
// kernel took for it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tuning/page/http_server.h"
#include "support/test_app_support.h"

namespace {

using Clock = std::chrono::steady_clock;

double nowSeconds() { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); }

// Parts of 30 KB, a new one every 20 ms, each starting with the time it was
// made.
struct PartMaker {
  std::mutex mutex;
  std::shared_ptr<const std::string> latest;
  std::uint64_t number = 0;
  std::atomic<bool> done{false};

  void make() {
    std::string part = std::to_string(nowSeconds()) + "\n";
    part.resize(30000, '.');
    std::lock_guard<std::mutex> lock(mutex);
    latest = std::make_shared<const std::string>(std::move(part));
    ++number;
  }
  std::shared_ptr<const std::string> newer(std::uint64_t& shown) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!latest || shown == number) return nullptr;
    shown = number;
    return latest;
  }
};

TEST(HttpStream, ASlowViewerGetsRecentPartsNotABacklog) {
  PartMaker maker;
  maker.make();
  HttpServerSettings settings;
  auto stream = std::make_shared<HttpStream>();
  stream->boundary = "part";
  stream->partType = "text/plain";
  stream->newerPart = [&maker](std::uint64_t& shown) { return maker.newer(shown); };
  settings.routes.push_back({"GET", "/stream", [stream](const HttpRequest&, HttpResponse& response) {
                               response.stream = stream;
                             }});
  std::string problem;
  HttpServerHandle server = startHttpServer(settings, problem);
  ASSERT_TRUE(server) << problem;
  std::thread making([&] {
    while (!maker.done) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      maker.make();
      wakeHttpStreams(*server);
    }
  });

  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const int small = 16384;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(httpServerPort(*server)));
  inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::string request = "GET /stream HTTP/1.1\r\nHost: x\r\n\r\n";
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);

  // 10 KB every 100 ms for 4 s; the age of each part as it completes.
  std::string received;
  std::vector<double> ages;
  const auto start = Clock::now();
  while (Clock::now() - start < std::chrono::seconds(4)) {
    char chunk[10240];
    std::size_t taken = 0;
    pollfd readable = {fd, POLLIN, 0};
    while (taken < sizeof chunk && poll(&readable, 1, 100) == 1) {
      const ssize_t n = recv(fd, chunk, sizeof chunk - taken, 0);
      if (n <= 0) break;
      received.append(chunk, n);
      taken += n;
    }
    // The response's head, then parts: --part, their head, 30000 bytes, CRLF.
    for (std::size_t at; (at = received.find("\r\n\r\n")) != std::string::npos;) {
      const bool isPart = received.compare(0, 2, "--") == 0;
      if (isPart && received.size() < at + 4 + 30000 + 2) break;
      if (isPart) ages.push_back(nowSeconds() - std::stod(received.substr(at + 4, 40)));
      received.erase(0, isPart ? at + 4 + 30000 + 2 : at + 4);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  maker.done = true;
  making.join();
  close(fd);
  ASSERT_GE(ages.size(), 4u);
  std::printf("[ figures  ] a viewer reading 100 KB/s: %zu parts of 30 KB in 4 s, the last %.2f s old, the oldest %.2f s\n",
              ages.size(), ages.back(), *std::max_element(ages.begin(), ages.end()));
  EXPECT_LT(ages.back(), 1.0);
  for (double age : ages) EXPECT_LT(age, 1.5);
}

}  // namespace

// The far end of a link's serial line, and a colour-block client on it: a
// pseudo-terminal whose other end the program opens by its name, and a
// thread asking for every block (colour codes included) every few
// milliseconds for as long as a run lasts, with the payloads of the
// getBlocks replies that carry blocks. Written from the protocol's packet
// reference: requests 0xc1ae, type, length, payload; replies 0xc1af, type,
// length, the 16-bit sum of the payload, payload.
#ifndef HUEPILOT_TEST_BLOCK_CLIENT_H
#define HUEPILOT_TEST_BLOCK_CLIENT_H

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A pseudo-terminal: the program opens slavePath; the test holds the master.
struct PeerLine {
  int master = -1;
  std::string slavePath;
  PeerLine() {
    int slave = -1;
    char name[128];
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return;
    termios raw;
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    slavePath = name;
    close(slave);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  }
  ~PeerLine() { close(master); }
  PeerLine(const PeerLine&) = delete;
  PeerLine& operator=(const PeerLine&) = delete;
};

struct BlockClient {
  PeerLine line;
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::vector<std::vector<std::uint8_t>> payloads;  // of the getBlocks replies with blocks
  long replies = 0, bytes = 0;
  std::thread thread;

  void run() {
    std::vector<std::uint8_t> received;
    const std::uint8_t request[] = {0xae, 0xc1, 32, 2, 0xff, 0xff};
    while (!stop.load()) {
      if (write(line.master, request, sizeof request) < 0) {
      }
      pollfd in = {line.master, POLLIN, 0};
      poll(&in, 1, 5);
      std::uint8_t bytes[1024];
      for (ssize_t n; (n = read(line.master, bytes, sizeof bytes)) > 0;) {
        received.insert(received.end(), bytes, bytes + n);
        this->bytes += n;
      }
      for (;;) {
        while (received.size() >= 2 && !(received[0] == 0xaf && received[1] == 0xc1)) received.erase(received.begin());
        if (received.size() < 6 || received.size() < 6u + received[3]) break;
        ++replies;
        if (received[2] == 33 && received[3] > 0) {
          std::lock_guard<std::mutex> lock(mutex);
          payloads.emplace_back(received.begin() + 6, received.begin() + 6 + received[3]);
        }
        received.erase(received.begin(), received.begin() + 6 + received[3]);
      }
    }
  }
  void start() {
    thread = std::thread([this] { run(); });
  }
  void finish() {
    stop.store(true);
    thread.join();
  }
};

#endif

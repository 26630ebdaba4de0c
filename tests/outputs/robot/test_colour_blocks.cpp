// The colour-block replies on a pseudo-terminal, asked by a client written
// here from the protocol's packet reference: requests 0xc1ae, type, length,
// payload; replies 0xc1af, type, length, the 16-bit sum of the payload,
// payload; little-endian.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "outputs/colour_blocks/blocks_link.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes request(std::uint8_t type, const Bytes& payload) {
  Bytes bytes(4 + payload.size());
  bytes[0] = 0xae;
  bytes[1] = 0xc1;
  bytes[2] = type;
  bytes[3] = static_cast<std::uint8_t>(payload.size());
  std::copy(payload.begin(), payload.end(), bytes.begin() + 4);
  return bytes;
}

struct Reply {
  int type = -1;  // -1: none came
  Bytes payload;
};

struct Block {
  int signature, x, y, width, height, angle, index, age;
  bool operator==(const Block& o) const {
    return signature == o.signature && x == o.x && y == o.y && width == o.width && height == o.height &&
           angle == o.angle && index == o.index && age == o.age;
  }
};

std::ostream& operator<<(std::ostream& out, const Block& b) {
  return out << "{sig " << b.signature << " at " << b.x << "," << b.y << " " << b.width << "x" << b.height
             << " angle " << b.angle << " index " << b.index << " age " << b.age << "}";
}

int word(const Bytes& bytes, std::size_t at) { return bytes[at] | (bytes[at + 1] << 8); }

std::vector<Block> blocksOf(const Bytes& payload) {
  std::vector<Block> blocks;
  for (std::size_t at = 0; at + 14 <= payload.size(); at += 14) {
    blocks.push_back({word(payload, at), word(payload, at + 2), word(payload, at + 4), word(payload, at + 6),
                      word(payload, at + 8), static_cast<std::int16_t>(word(payload, at + 10)), payload[at + 12],
                      payload[at + 13]});
  }
  return blocks;
}

// A pseudo-terminal whose far end the link opens by its name.
struct Client {
  int master = -1;
  std::string slavePath;
  Bytes received;

  Client() {
    int slave = -1;
    char name[128];
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return;
    termios raw;
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    slavePath = name;
    close(slave);  // the link opens it; the master keeps the pair alive
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  }
  ~Client() { close(master); }

  void send(const Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(master, bytes.data() + done, bytes.size() - done);
      if (n > 0) done += static_cast<std::size_t>(n);
      else {
        pollfd out = {master, POLLOUT, 0};
        poll(&out, 1, 100);
      }
    }
  }

  // The next reply, waiting at most timeoutMs for its bytes; its checksum
  // checked.
  Reply next(int timeoutMs = 2000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      while (received.size() >= 2 && !(received[0] == 0xaf && received[1] == 0xc1)) received.erase(received.begin());
      if (received.size() >= 6 && received.size() >= 6u + received[3]) {
        Reply reply;
        reply.type = received[2];
        reply.payload.assign(received.begin() + 6, received.begin() + 6 + received[3]);
        int sum = 0;
        for (const std::uint8_t b : reply.payload) sum += b;
        EXPECT_EQ(word(received, 4), sum & 0xFFFF) << "checksum of a reply of type " << reply.type;
        received.erase(received.begin(), received.begin() + 6 + received[3]);
        return reply;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return Reply();
      pollfd in = {master, POLLIN, 0};
      if (poll(&in, 1, static_cast<int>(left.count())) <= 0) continue;
      std::uint8_t bytes[4096];
      const ssize_t n = read(master, bytes, sizeof bytes);
      if (n > 0) received.insert(received.end(), bytes, bytes + n);
    }
  }

  std::vector<Block> getBlocks(int signatureMap, int most) {
    send(request(32, {static_cast<std::uint8_t>(signatureMap), static_cast<std::uint8_t>(most)}));
    const Reply reply = next();
    EXPECT_EQ(reply.type, 33);
    EXPECT_EQ(reply.payload.size() % 14, 0u);
    return blocksOf(reply.payload);
  }
};

// A target of a 632x416 frame, twice the protocol's 316x208: coordinates
// halve, rounded down.
TargetReport target(int signature, long id, long age, double x, double y, int width, int height, unsigned int area,
                    long lost = 0) {
  TargetReport t;
  t.signature = signature;
  t.id = id;
  t.age = age;
  t.lost = lost;
  t.centroid = {x, y};
  t.minx = static_cast<int>(x) - width / 2;
  t.maxx = t.minx + width - 1;
  t.miny = static_cast<int>(y) - height / 2;
  t.maxy = t.miny + height - 1;
  t.area = area;
  return t;
}

struct LinkFixture : ::testing::Test {
  Client client;
  FrameConsumer consumer;
  Output link;
  cv::Mat frame = cv::Mat(416, 632, CV_8UC3);

  void SetUp() override {
    ASSERT_FALSE(client.slavePath.empty());
    BlocksSettings settings;
    settings.uart.path = client.slavePath;
    settings.uart.baudCode = B115200;
    link = startBlocksLink(settings);
    consumer = link.take;
    // Kept, as huepilot keeps its outputs, until the process ends.
    static std::vector<Output>* kept = new std::vector<Output>();  // never freed, as huepilot's
    kept->push_back(link);
    // As a client's first request does, until the link has the line open
    // (it empties the line's queues as it opens it).
    Reply first;
    for (int tries = 0; tries < 20 && first.type != 13; ++tries) {
      client.send(request(12, {0}));
      first = client.next(100);
    }
    ASSERT_EQ(first.type, 13);
    while (client.next(50).type != -1) {
    }
  }
  void TearDown() override {
    if (link.finish) link.finish();
  }

  void show(const std::vector<TargetReport>& targets) {
    FrameOutcome outcome;
    outcome.frame = &frame;
    outcome.frameSize = frame.size();
    outcome.targets = targets;
    consumer(outcome);
  }
};

// Seven signatures, areas not in signature order, one lost and one of an
// eighth signature (neither is a block), with what the reference makes of
// each, largest first.
const std::vector<TargetReport> sevenTargets = {
    target(1, 11, 3, 101.0, 51.0, 20, 10, 150),    target(2, 12, 300, 631.0, 415.0, 632, 416, 900),
    target(3, 300, 1, 0.0, 0.0, 1, 1, 1),          target(4, 14, 9, 200.6, 100.4, 41, 21, 500),
    target(5, 15, 2, 400.0, 300.0, 10, 8, 60),     target(6, 16, 4, 50.0, 60.0, 6, 6, 30),
    target(7, 17, 5, 316.0, 208.0, 100, 50, 700),  target(1, 18, 2, 10.0, 10.0, 4, 4, 2000, 1),
    target(8, 19, 2, 10.0, 10.0, 4, 4, 3000),
};
const std::vector<Block> sevenBlocks = {
    {2, 315, 207, 316, 208, 0, 12, 255}, {7, 158, 104, 50, 25, 0, 17, 5}, {4, 100, 50, 20, 10, 0, 14, 9},
    {1, 50, 25, 10, 5, 0, 11, 3},        {5, 200, 150, 5, 4, 0, 15, 2},   {6, 25, 30, 3, 3, 0, 16, 4},
    {3, 0, 0, 1, 1, 0, 44, 1},
};

TEST_F(LinkFixture, EverySignatureMapAndBlockCount) {
  EXPECT_TRUE(client.getBlocks(255, 255).empty()) << "no frame yet: no blocks";
  show(sevenTargets);
  for (int map = 0; map <= 255; ++map) {
    for (const int most : {0, 1, 2, 7, 255}) {
      std::vector<Block> expected;
      for (const Block& b : sevenBlocks) {
        if ((map >> (b.signature - 1)) & 1 && static_cast<int>(expected.size()) < most) expected.push_back(b);
      }
      ASSERT_EQ(client.getBlocks(map, most), expected) << "map " << map << ", at most " << most;
    }
  }
}

TEST_F(LinkFixture, VersionResolutionAndOtherRequests) {
  client.send(request(12, {0}));
  const Reply resolution = client.next();
  EXPECT_EQ(resolution.type, 13);
  EXPECT_EQ(resolution.payload, (Bytes{0x3c, 0x01, 0xd0, 0x00}));  // 316, 208
  client.send(request(14, {}));
  const Reply version = client.next();
  EXPECT_EQ(version.type, 15);
  ASSERT_EQ(version.payload.size(), 16u);
  EXPECT_EQ(std::string(version.payload.begin() + 6, version.payload.end()), std::string("huepilot\0\0", 10));
  client.send(request(22, {1, 1}));  // setLamp: not served, answered with the result -1
  const Reply other = client.next();
  EXPECT_EQ(other.type, 1);
  EXPECT_EQ(other.payload, (Bytes{0xff, 0xff, 0xff, 0xff}));
}

TEST_F(LinkFixture, ARequestCutInHalfAndGarbageBetweenRequests) {
  show(sevenTargets);
  const Bytes whole = request(32, {0x01, 5});
  client.send(Bytes(whole.begin(), whole.begin() + 3));
  EXPECT_EQ(client.next(300).type, -1) << "half a request gets no reply";
  client.send(Bytes(whole.begin() + 3, whole.end()));
  EXPECT_EQ(blocksOf(client.next().payload), (std::vector<Block>{sevenBlocks[3]}));

  // Noise, a lone first sync byte, a getBlocks of the wrong length: skipped.
  Bytes stream = {0x00, 0xff, 0xae, 0x13, 0xc1, 0xae, 0xc1, 0x20, 0x05, 0x42};
  const Bytes resolution = request(12, {0});
  const Bytes blocks = request(32, {0x40, 1});
  stream.insert(stream.end(), resolution.begin(), resolution.end());
  stream.insert(stream.end(), {0xc1, 0xaf, 0xae});
  stream.insert(stream.end(), blocks.begin(), blocks.end());
  client.send(stream);
  EXPECT_EQ(client.next().type, 13);
  EXPECT_EQ(blocksOf(client.next().payload), (std::vector<Block>{sevenBlocks[1]}));
  EXPECT_EQ(client.next(300).type, -1) << "nothing else was a request";
}

TEST_F(LinkFixture, AClientThatStopsReadingNeverHoldsTheFrames) {
  show(sevenTargets);
  // Requests without reading a reply, until the replies fill the line.
  for (int i = 0; i < 400; ++i) client.send(request(32, {0xff, 255}));
  // Every frame is handed over without waiting meanwhile.
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 1000; ++i) show(sevenTargets);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  // Once the client reads again, a new request is answered whole.
  std::uint8_t drain[65536];
  while (read(client.master, drain, sizeof drain) > 0 || (usleep(300000), read(client.master, drain, sizeof drain) > 0)) {
  }
  client.received.clear();
  show({sevenTargets[0]});
  client.send(request(32, {0xff, 255}));
  EXPECT_EQ(blocksOf(client.next().payload), (std::vector<Block>{sevenBlocks[3]}));
}

}  // namespace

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

#include <atomic>
#include <thread>

#include "outputs/colour_blocks/blocks_link.h"
#include "outputs/colour_blocks/colour_blocks.h"
#include "support/block_client.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The sync word goes low byte first, and a request carries no checksum: request(32, {255, 255})
// gives ae c1 20 02 ff ff. The length is a single byte, so a payload may have at most 255 bytes.
Bytes request(std::uint8_t type, const Bytes& payload) {
  Bytes bytes(4 + payload.size());
  bytes[0] = 0xae;
  bytes[1] = 0xc1;
  bytes[2] = type;
  bytes[3] = static_cast<std::uint8_t>(payload.size());
  std::copy(payload.begin(), payload.end(), bytes.begin() + 4);
  return bytes;
}

// A type read from the line lies between 0 and 255, so -1 cannot be mistaken for one.
struct Reply {
  int type = -1;  // -1: none came
  Bytes payload;
};

// Plain ints hold both the unsigned words and the signed angle, so expected blocks can be written
// as simple numbers. The comparison covers every field, and the output operator below lets a
// failed check print the blocks readably.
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

// Low byte first: 0x3c, 0x01 gives 0x013c, 316. The caller makes sure that at + 1 is still inside
// the bytes.
int word(const Bytes& bytes, std::size_t at) { return bytes[at] | (bytes[at + 1] << 8); }

std::vector<Block> blocksOf(const Bytes& payload) {
  std::vector<Block> blocks;
  // A block takes 14 bytes: six 16-bit words, then one byte each for index and age. An incomplete
  // block at the end is left out, so a caller that cares checks the size itself, as getBlocks
  // does.
  for (std::size_t at = 0; at + 14 <= payload.size(); at += 14) {
    // Only the angle is signed. -150 travels as 0xff6a, which word() reads as 65386; the cast to
    // 16 bits turns it back into -150.
    blocks.push_back({word(payload, at), word(payload, at + 2), word(payload, at + 4), word(payload, at + 6),
                      word(payload, at + 8), static_cast<std::int16_t>(word(payload, at + 10)), payload[at + 12],
                      payload[at + 13]});
  }
  return blocks;
}

// A pseudo-terminal whose far end the link opens by its name.
struct Client : PeerLine {
  // Bytes read but not yet used. One read may bring part of a reply or several replies, so the
  // rest stays here for the following call of next().
  Bytes received;

  void send(const Bytes& bytes) {
    // A write may take only part of the bytes when the line is nearly full, so it continues from
    // where the last one stopped.
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(master, bytes.data() + done, bytes.size() - done);
      if (n > 0) done += static_cast<std::size_t>(n);
      else {
        // With no room on the line, waits up to 100 ms for some and tries again; the result of
        // poll does not matter, since the next write shows it.
        pollfd out = {master, POLLOUT, 0};
        poll(&out, 1, 100);
      }
    }
  }

  // The next reply, waiting at most timeoutMs for its bytes; its checksum
  // checked.
  Reply next(int timeoutMs = 2000) {
    // Fixed once, so that bytes trickling in do not extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      while (received.size() >= 2 && !(received[0] == 0xaf && received[1] == 0xc1)) received.erase(received.begin());
      // The six header bytes must be there before the length in received[3] is read; then the
      // whole payload must be there too, or more is read first.
      if (received.size() >= 6 && received.size() >= 6u + received[3]) {
        Reply reply;
        reply.type = received[2];
        reply.payload.assign(received.begin() + 6, received.begin() + 6 + received[3]);
        int sum = 0;
        for (const std::uint8_t b : reply.payload) sum += b;
        // No reply's sum can wrap: 255 bytes of 255 make 65025, which fits in 16 bits.
        EXPECT_EQ(word(received, 4), sum & 0xFFFF) << "checksum of a reply of type " << reply.type;
        received.erase(received.begin(), received.begin() + 6 + received[3]);
        return reply;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // Looked at only after the search above, so a reply already received is returned even when
      // the time is up.
      if (left.count() <= 0) return Reply();
      pollfd in = {master, POLLIN, 0};
      // A timeout or an interrupted poll goes round again, and the deadline check ends the loop.
      if (poll(&in, 1, static_cast<int>(left.count())) <= 0) continue;
      std::uint8_t bytes[4096];
      const ssize_t n = read(master, bytes, sizeof bytes);
      if (n > 0) received.insert(received.end(), bytes, bytes + n);
    }
  }

  // Expects blocks, not "busy", so a frame not yet handed out must have been shown before the
  // call.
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
  // The box includes its last column and row, hence the - 1. A width of 41 around x 200.6 gives
  // minx 200 - 20 = 180 and maxx 220, which is 41 columns.
  t.minx = static_cast<int>(x) - width / 2;
  t.maxx = t.minx + width - 1;
  t.miny = static_cast<int>(y) - height / 2;
  t.maxy = t.miny + height - 1;
  t.area = area;
  return t;
}

struct LinkFixture : ::testing::Test {
  ControlMailbox controls;  // before the link, which posts to it
  Client client;
  FrameConsumer consumer;
  Output link;
  cv::Mat frame = cv::Mat(416, 632, CV_8UC3);

  void SetUp() override {
    ASSERT_FALSE(client.slavePath.empty());
    BlocksSettings settings;
    settings.uart.path = client.slavePath;
    settings.uart.baudCode = B115200;
    link = startBlocksLink(settings, controls);
    // show() calls this directly, so the link's take runs on the test's thread, as it would on the
    // frame loop's.
    consumer = link.take;
    // Kept, as huepilot keeps its outputs, until the process ends.
    static std::vector<Output>* kept = new std::vector<Output>();  // never freed, as huepilot's
    kept->push_back(link);
    // As a client's first request does, until the link has the line open
    // (it empties the line's queues as it opens it).
    Reply first;
    // The resolution request serves as the probe because it can be answered before any frame
    // exists. 20 tries of 100 ms give the link about two seconds.
    for (int tries = 0; tries < 20 && first.type != 13; ++tries) {
      client.send(request(12, {0}));
      first = client.next(100);
    }
    ASSERT_EQ(first.type, 13);
    // Several probes may have been answered, some of them late. They are read away until the line
    // is quiet for 50 ms, or a test would take one for the reply to its own request.
    while (client.next(50).type != -1) {
    }
  }
  void TearDown() override {
    if (link.finish) link.finish();
  }

  // The outcome lives only for this call and points at the fixture's image. The frame size of
  // 632x416 is what makes the coordinates halve.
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
// Ordered by area, from 900 down to 1. Signature 2 has its age of 300 held at 255, and signature 3
// keeps only the low byte of its id: 300 - 256 = 44. A width of 41 halves to 20, but a 1x1 target
// stays 1x1 and does not become 0.
const std::vector<Block> sevenBlocks = {
    {2, 315, 207, 316, 208, 0, 12, 255}, {7, 158, 104, 50, 25, 0, 17, 5}, {4, 100, 50, 20, 10, 0, 14, 9},
    {1, 50, 25, 10, 5, 0, 11, 3},        {5, 200, 150, 5, 4, 0, 15, 2},   {6, 25, 30, 3, 3, 0, 16, 4},
    {3, 0, 0, 1, 1, 0, 44, 1},
};

// The error packet: type 3, one byte, the result code.
const Bytes busy = {0xfe};

TEST_F(LinkFixture, EverySignatureMapAndBlockCount) {
  // Asked before any frame is shown, so the link must answer with the error packet and not with an
  // empty list of blocks.
  client.send(request(32, {255, 255}));
  const Reply before = client.next();
  EXPECT_EQ(before.type, 3) << "no frame yet: busy";
  EXPECT_EQ(before.payload, busy);
  for (int map = 0; map <= 255; ++map) {
    for (const int most : {0, 1, 2, 7, 255}) {
      show(sevenTargets);  // each frame is handed out once
      std::vector<Block> expected;
      for (const Block& b : sevenBlocks) {
        // Bit 0 of the map stands for signature 1. Map 5 picks signatures 1 and 3, and with at
        // most 1 block only signature 1 remains, as it has the larger area. A map or a count of 0
        // expects an empty reply.
        if ((map >> (b.signature - 1)) & 1 && static_cast<int>(expected.size()) < most) expected.push_back(b);
      }
      // Stops at the first mismatch, as there are 256 x 5 = 1280 combinations.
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
  // The length of 10 is given because the constructor would otherwise stop at the first zero, and
  // the two zeros that pad the name are part of the reply.
  EXPECT_EQ(std::string(version.payload.begin() + 6, version.payload.end()), std::string("huepilot\0\0", 10));
  client.send(request(22, {1, 1}));  // setLamp: not served, answered with the result -1
  const Reply other = client.next();
  EXPECT_EQ(other.type, 1);
  // -1 as a 32-bit number is four bytes of 0xff.
  EXPECT_EQ(other.payload, (Bytes{0xff, 0xff, 0xff, 0xff}));
}

TEST_F(LinkFixture, ARequestCutInHalfAndGarbageBetweenRequests) {
  show(sevenTargets);
  const Bytes whole = request(32, {0x01, 5});
  // Three bytes are the sync word and the type; the length is still to come, so the link has to
  // keep them until the rest arrives.
  client.send(Bytes(whole.begin(), whole.begin() + 3));
  EXPECT_EQ(client.next(300).type, -1) << "half a request gets no reply";
  client.send(Bytes(whole.begin() + 3, whole.end()));
  EXPECT_EQ(blocksOf(client.next().payload), (std::vector<Block>{sevenBlocks[3]}));

  // Noise, a lone first sync byte, a getBlocks of the wrong length: skipped.
  Bytes stream = {0x00, 0xff, 0xae, 0x13, 0xc1, 0xae, 0xc1, 0x20, 0x05, 0x42};
  const Bytes resolution = request(12, {0});
  // 0x40 is bit 6, signature 7, which is sevenBlocks[1].
  const Bytes blocks = request(32, {0x40, 1});
  stream.insert(stream.end(), resolution.begin(), resolution.end());
  // The last of these bytes stands right before the request's own 0xae. The link must drop only
  // the first 0xae and still see the sync word that starts with the second.
  stream.insert(stream.end(), {0xc1, 0xaf, 0xae});
  stream.insert(stream.end(), blocks.begin(), blocks.end());
  // The request above used up the first frame; without a new one the getBlocks in the stream would
  // be answered "busy".
  show(sevenTargets);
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
  // 1000 frames in 500 ms leave half a millisecond for each, too little for a take that waits on
  // the full line.
  for (int i = 0; i < 1000; ++i) show(sevenTargets);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  // Once the client reads again, a new request is answered whole.
  std::uint8_t drain[65536];
  // Ends only when one read brings nothing and another, 300 ms later, brings nothing either, since
  // the link may still be writing replies that had been held up.
  while (read(client.master, drain, sizeof drain) > 0 || (usleep(300000), read(client.master, drain, sizeof drain) > 0)) {
  }
  // The drain read past next(), so anything left over from an earlier call no longer joins up with
  // what follows.
  client.received.clear();
  // A frame with a single target tells the new reply from the old ones, which carried all seven
  // blocks.
  show({sevenTargets[0]});
  client.send(request(32, {0xff, 255}));
  EXPECT_EQ(blocksOf(client.next().payload), (std::vector<Block>{sevenBlocks[3]}));
}

// The replies as the packet reference gives them, byte for byte: 0xc1af,
// type, length, the 16-bit sum of the payload, the payload.
std::string packet(std::uint8_t type, const Bytes& payload) {
  // Built here, byte by byte, so that the replies are compared with the packet reference and not
  // with the link's own code.
  int sum = 0;
  for (const std::uint8_t b : payload) sum += b;
  std::string out = {'\xaf', '\xc1', static_cast<char>(type), static_cast<char>(payload.size()),
                     static_cast<char>(sum & 0xFF), static_cast<char>((sum >> 8) & 0xFF)};
  // Built from a range, so zero bytes in the payload are kept.
  return out + std::string(payload.begin(), payload.end());
}
// The payload of a result is a 32-bit number, low byte first: 0 for success here, -1 below.
const std::string resultOk = packet(1, {0, 0, 0, 0});
const std::string resultError = packet(1, {0xff, 0xff, 0xff, 0xff});

// A request as it is after parsing, so these tests reach blockReply without sync bytes, lengths or
// a line.
BlockRequest typed(std::uint8_t type, const Bytes& payload) {
  BlockRequest r;
  r.type = type;
  r.payload = payload;
  return r;
}

// Pads the name with zeros up to the length: named("color", 6) is five letters and one zero. A
// length shorter than the name would cut it.
Bytes named(const std::string& name, std::size_t length) {
  Bytes bytes(name.begin(), name.end());
  bytes.resize(length, 0);
  return bytes;
}

TEST(BlockReplies, EveryRequestGetsWhatTheReferenceGivesIt) {
  BlockFrames frames;
  frames.framesPerSecond = 30;
  int asked = -1;
  // The comma notes the value asked for and then returns 0, which stands for success.
  const BrightnessControl camera = [&asked](int brightness) { return asked = brightness, 0; };
  struct Case {
    const char* what;
    BlockRequest request;
    std::string reply;
  };
  // Two kinds of refusal are kept apart: a request the protocol has but huepilot does not serve
  // gets the result -1, while a type foreign to this program gets an error packet with 0xff. A
  // program name is accepted when it is the whole name or a start of it, but not when it goes on
  // after it.
  const std::vector<Case> cases = {
      {"getFPS", typed(24, {}), packet(1, {30, 0, 0, 0})},
      {"setCameraBrightness", typed(16, {200}), resultOk},
      {"changeProg, the whole name", typed(2, named("color_connected_components", 33)), resultOk},
      {"changeProg, a start of it", typed(2, named("color", 6)), resultOk},
      {"changeProg, the line program", typed(2, named("line", 33)), resultError},
      {"changeProg, the video program", typed(2, named("video", 6)), resultError},
      {"changeProg, the name and more", typed(2, named("color_connected_componentsX", 28)), resultError},
      {"setServos", typed(18, {0xf4, 0x01, 0xf4, 0x01}), resultError},
      {"setLED", typed(20, {255, 0, 0}), resultError},
      {"setLamp", typed(22, {1, 0}), resultError},
      {"a type the protocol does not have", typed(99, {1, 2, 3}), packet(3, {0xff})},
      {"a line program's request", typed(48, {0, 7}), packet(3, {0xff})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(blockReply(c.request, frames, camera), c.reply) << c.what;
  }
  EXPECT_EQ(asked, 200) << "the brightness reached the camera's control";
  // The control's own failure must come back to the client as the result, and so must the lack of
  // any control, below.
  EXPECT_EQ(blockReply(typed(16, {10}), frames, [](int) { return -1; }), resultError) << "a camera that cannot";
  EXPECT_EQ(blockReply(typed(16, {10}), frames, BrightnessControl()), resultError) << "no brightness control";
}

TEST(BlockReplies, EachFrameIsHandedOutOnceThenBusyUntilTheNext) {
  BlockFrames frames;
  // The widest request, all signatures and up to 255 blocks, so a "busy" can only mean that there
  // is no new frame.
  const BlockRequest all = typed(32, {0xff, 255});
  const std::string busyPacket = packet(3, {0xfe});
  EXPECT_EQ(blockReply(all, frames, nullptr), busyPacket) << "before the first frame";
  std::vector<ColourBlock> blocks(1);
  blocks[0].signature = 1, blocks[0].x = 3, blocks[0].y = 4, blocks[0].width = 5, blocks[0].height = 6;
  blocks[0].index = 7, blocks[0].age = 8;
  offerBlockFrame(frames, blocks);
  // Read as 14 bytes: signature 1, x 3, y 4, width 5, height 6 and angle 0 as words, then index 7
  // and age 8.
  const std::string first = packet(33, {1, 0, 3, 0, 4, 0, 5, 0, 6, 0, 0, 0, 7, 8});
  EXPECT_EQ(blockReply(all, frames, nullptr), first);
  EXPECT_EQ(blockReply(all, frames, nullptr), busyPacket) << "the same frame again";
  // A frame counts as handed out as a whole, not for each signature: asking for signature 2 does
  // not bring it back.
  EXPECT_EQ(blockReply(typed(32, {0x02, 255}), frames, nullptr), busyPacket) << "with another map too";
  std::vector<ColourBlock> none;
  offerBlockFrame(frames, none);
  // An empty reply of type 33 means a new frame without matching blocks, which is not the same as
  // "busy". It uses up the frame too, as the next line checks.
  EXPECT_EQ(blockReply(typed(32, {0x02, 255}), frames, nullptr), packet(33, {})) << "a new frame, none asked for";
  EXPECT_EQ(blockReply(all, frames, nullptr), busyPacket);
}

// A reply's length is one byte: more blocks than 255 bytes hold would make
// a packet whose length lies, and the client reads the rest as garbage.
TEST(BlockReplies, AFrameOfManyBlocksGivesAReplyWhoseLengthIsTrue) {
  // 18 blocks take 18 x 14 = 252 bytes and fit; 19 would take 266, which one byte would give as
  // 10.
  for (const int offered : {18, 19, 40}) {
    BlockFrames frames;
    std::vector<ColourBlock> blocks(static_cast<std::size_t>(offered));
    // x holds the block's position in the list, so the check below can tell which ones were sent.
    for (int k = 0; k < offered; ++k) blocks[k].signature = 1, blocks[k].x = static_cast<std::uint16_t>(k);
    offerBlockFrame(frames, blocks);
    const std::string reply = blockReply(typed(32, {0xff, 255}), frames, nullptr);
    ASSERT_GE(reply.size(), 6u);
    // 252 in a signed char would read as -4, hence the cast.
    const std::size_t length = static_cast<unsigned char>(reply[3]);
    EXPECT_EQ(reply.size(), 6 + length) << offered << " blocks: the length byte names every byte that follows";
    const std::vector<Block> sent = blocksOf(Bytes(reply.begin() + 6, reply.end()));
    ASSERT_EQ(sent.size(), 18u) << offered << " blocks";
    EXPECT_EQ(sent.back().x, 17) << "the first 18 of the frame's, in order";
  }
}

TEST(BlockReplies, ColourCodesAreBlocksOfBit7WithTheirNumberAndAngle) {
  TargetReport code = target(10, 21, 4, 300.0, 200.0, 80, 40, 2400);
  code.code = 10;  // tags 1 and 2: octal 12
  // Negative, so the reply has to carry the sign through its 16-bit word.
  code.codeAngle = -150;
  const std::vector<TargetReport> targets = {code, target(1, 22, 2, 100.0, 100.0, 20, 20, 300)};
  BlockFrames frames;
  // 0x80 selects the colour code alone, 0x7f the plain signature alone, and 0xff both, the larger
  // first. The code's block carries 10, its number, in the signature field.
  for (const auto& c : std::vector<std::pair<int, std::vector<Block>>>{
           {0xff, {{10, 150, 100, 40, 20, -150, 21, 4}, {1, 50, 50, 10, 10, 0, 22, 2}}},
           {0x7f, {{1, 50, 50, 10, 10, 0, 22, 2}}},
           {0x80, {{10, 150, 100, 40, 20, -150, 21, 4}}}}) {
    // Made and offered anew for each map, since the reply to the previous one used up its frame.
    std::vector<ColourBlock> blocks = colourBlocks(targets, cv::Size(632, 416));
    offerBlockFrame(frames, blocks);
    const std::string reply = blockReply(typed(32, {static_cast<std::uint8_t>(c.first), 255}), frames, nullptr);
    EXPECT_EQ(blocksOf(Bytes(reply.begin() + 6, reply.end())), c.second) << "map " << c.first;
  }
}

TEST(BlockReplies, RequestsOfTheWrongLengthAreSkippedAndTheFrameRateIsMeasured) {
  // Each payload differs in length from what its type takes: the LED takes three bytes, the lamp
  // two, the servos four, the brightness one and the frame rate none, while a program change needs
  // a name.
  for (const auto& bad : std::vector<Bytes>{request(20, {1, 2}), request(22, {1}), request(18, {1, 2, 3}),
                                             request(16, {}), request(24, {0}), request(2, {})}) {
    std::string pending(bad.begin(), bad.end());
    std::size_t skipped = 0;
    EXPECT_TRUE(takeBlockRequests(pending, skipped).empty()) << "type " << int(bad[2]);
    // The bytes have to be counted as skipped and not simply held back as the start of a request.
    EXPECT_GT(skipped, 0u);
  }
  // Each entry pairs a frame's number with its time. No entry, one entry or no time between the
  // entries gives 0, as there is nothing to divide by.
  EXPECT_EQ(framesPerSecondOf({}), 0);
  EXPECT_EQ(framesPerSecondOf({{1, 5.0}}), 0);
  // Five frames on in 0.5 s give 10; it is the steps between entries that count, not the six
  // entries.
  EXPECT_EQ(framesPerSecondOf({{1, 1.0}, {2, 1.1}, {3, 1.2}, {4, 1.3}, {5, 1.4}, {6, 1.5}}), 10);
  EXPECT_EQ(framesPerSecondOf({{7, 2.0}, {8, 2.0 + 1.0 / 30}, {9, 2.0 + 2.0 / 30}}), 30);
  // Frames the link let pass while it answered still count: 10 frames a second.
  EXPECT_EQ(framesPerSecondOf({{1, 1.0}, {2, 1.1}, {4, 1.3}, {7, 1.6}}), 10);
  EXPECT_EQ(framesPerSecondOf({{3, 1.0}, {3, 1.0}}), 0);
}

// The peer's own example sketches on the UART: init (getVersion, then
// getResolution), then getBlocks in a loop, with wait (asked again while
// busy) and without (a busy reply is "nothing new"), while frames come from
// the loop's thread with one target that stays in view.
struct Sketch {
  Client& client;
  // One getBlocks; with wait, asked again while busy. The age of the
  // target, or -1 for busy.
  int getBlocks(bool wait) {
    // At least 500 microseconds between tries make a second or more in all, while the test's loop
    // brings a frame about every 20 ms.
    for (int tries = 0; tries < 2000; ++tries) {
      client.send(request(32, {0xff, 255}));
      const Reply reply = client.next();
      EXPECT_NE(reply.type, -1) << "every getBlocks is answered";
      if (reply.type == 33) {
        const std::vector<Block> blocks = blocksOf(reply.payload);
        EXPECT_EQ(blocks.size(), 1u);
        // -2 here and -3 below can't be confused with an age or with "busy", and both fail the
        // caller's check that ages rise.
        return blocks.empty() ? -2 : blocks[0].age;
      }
      EXPECT_EQ(reply.type, 3);
      EXPECT_EQ(reply.payload, busy);
      if (!wait) return -1;
      usleep(500);
    }
    return -3;
  }
};

TEST_F(LinkFixture, ThePeersExampleSequenceGetsEachFrameOnceAndEveryRequestAnswered) {
  std::atomic<bool> stop{false};
  std::thread loop([&] {
    // The age goes up by one with each frame, so it tells the client which frame a reply came
    // from. A block's age stops at 255, about five seconds at this pace, so the two rounds below
    // have to be done before that.
    for (long age = 1; !stop.load(); ++age) {
      TargetReport t = target(1, 5, age, 300.0, 200.0, 30, 30, 900);
      FrameOutcome outcome;
      outcome.frame = &frame;
      outcome.frameSize = frame.size();
      outcome.targets = {t};
      outcome.processedFrame = age;
      // The times are computed and not measured: steps of 1/50 s give a frame rate of 50 however
      // unevenly the thread wakes.
      outcome.startTime = age / 50.0;
      consumer(outcome);
      usleep(20000);
    }
  });
  client.send(request(14, {}));
  EXPECT_EQ(client.next().type, 15);
  client.send(request(12, {0}));
  EXPECT_EQ(client.next().type, 13);
  for (const bool wait : {true, false}) {
    SCOPED_TRACE(wait ? "with wait" : "without wait");
    // Starting at 0 makes the codes -2 and -3 fail the check below, as the loop's ages start at 1.
    int last = 0, frames = 0, busyReplies = 0;
    while (frames < 20) {
      const int age = Sketch{client}.getBlocks(wait);
      if (age == -1) {
        ++busyReplies;
        continue;
      }
      ASSERT_GT(age, last) << "a frame handed out twice, or out of order";
      last = age;
      ++frames;
    }
    if (!wait) {
      EXPECT_GT(busyReplies, 0) << "a client faster than the frames learns that nothing is new";
    }
  }
  // One of each remaining kind, with valid lengths. Nothing takes camera controls in this test, so
  // the brightness request must still be answered within the 2 s that next() waits.
  for (const Bytes& other : {request(24, {}), request(16, {128}), request(2, named("color_connected_components", 33)),
                             request(18, {0, 0, 0, 0}), request(20, {0, 0, 255}), request(22, {0, 0}),
                             request(99, {})}) {
    client.send(other);
    const Reply reply = client.next();
    EXPECT_TRUE(reply.type == 1 || reply.type == 3) << "request " << int(other[2]) << " answered";
    if (other[2] == 24) {
      EXPECT_EQ(word(reply.payload, 0), 50) << "the frame rate of the processed frames";
    }
  }
  stop.store(true);
  // The thread uses the fixture's frame and consumer, so it has to end before TearDown finishes
  // the link.
  loop.join();
}

TEST_F(LinkFixture, ABrightnessGoesToTheCameraAndItsResultBack) {
  for (const bool takes : {true, false}) {
    SCOPED_TRACE(takes ? "a camera that takes it" : "a camera without the control");
    std::string asked;
    std::thread loop([&] {  // the frame loop's side: takes the controls between frames, reports them
      std::vector<CameraControl> taken;
      while (!takeCameraControls(controls, taken)) usleep(1000);
      asked = taken[0].name + "=" + std::to_string(static_cast<int>(taken[0].value));
      // The reply to the client depends on this report: takes decides whether the control is
      // reported as set, and so whether the result is 0 or -1.
      noteControlReport(controls, {controlReportLine(taken[0], takes, taken[0].value)});
    });
    client.send(request(16, {200}));
    const Reply reply = client.next();
    // Joined before asked is read, as the thread writes it.
    loop.join();
    EXPECT_EQ(asked, "brightness=200");
    EXPECT_EQ(reply.type, 1);
    EXPECT_EQ(reply.payload, takes ? (Bytes{0, 0, 0, 0}) : (Bytes{0xff, 0xff, 0xff, 0xff}));
  }
  // No thread takes the control this time, so the link has to give up by itself and answer -1
  // before next() stops waiting.
  client.send(request(16, {10}));
  const Reply unanswered = client.next();
  EXPECT_EQ(unanswered.payload, (Bytes{0xff, 0xff, 0xff, 0xff})) << "no frame took it in time";
}

}  // namespace

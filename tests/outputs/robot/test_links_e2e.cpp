// huepilot with its links, run as a user runs it: a generated clip as the
// camera, a pseudo-terminal as the drive line, and the links' peers: a UDP
// socket read by node-mavlink, a colour-block client on a pseudo-terminal,
// and peers that are missing or never read.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/block_client.h"
#include "support/test_app_support.h"

namespace {

const cv::Size frameSize(640, 480);
const std::vector<std::string> window = {"50", "70", "120", "-1", "100", "255", "0"};
// The blob's box is its rectangle's and the pixels the mask's smoothing
// (the Gaussian after the median) adds on each side.
const int smoothingMargin = 4;

// The target moves right across the clip: frame i holds it at x 40 + 8i.
cv::Rect movingTarget(int frame) { return cv::Rect(40 + 8 * frame, 200, 60, 40); }

std::string writeMovingClip(const TempDir& dir, int count) {
  std::vector<ClipFrame> frames;
  for (int i = 0; i < count; ++i) frames.push_back(ClipFrame{{movingTarget(i)}});
  return writePngSequence(dir.path, frameSize, frames);
}

std::vector<std::string> args(std::vector<std::string> options, const std::string& clip) {
  options.insert(options.begin(), {"--camera", clip});
  options.insert(options.end(), window.begin(), window.end());
  return options;
}

struct UdpPeer {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  int port = 0;
  UdpPeer() {
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
  }
  ~UdpPeer() { close(fd); }
  // Every datagram received so far, one after the other.
  std::string received() {
    std::string all;
    char datagram[2048];
    for (ssize_t n; (n = recv(fd, datagram, sizeof datagram, 0)) > 0;) all.append(datagram, n);
    return all;
  }
};

std::vector<nlohmann::json> decodeMavlink(const std::string& stream) {
  TempDir dir;
  const std::string file = dir.file("frames.bin");
  std::ofstream(file, std::ios::binary) << stream;
  RunOptions options;
  options.withSerial = false;
  const RunResult run = runProgram(MAVLINK_NODE, {MAVLINK_DECODER, MAVLINK_MODULES, file}, options);
  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<nlohmann::json> decoded;
  std::istringstream text(run.out);
  for (std::string line; std::getline(text, line);) decoded.push_back(nlohmann::json::parse(line));
  return decoded;
}

TEST(MavlinkEndToEnd, ALandingTargetForEveryProcessedFrameAndHeartbeats) {
  if (std::string(MAVLINK_NODE).empty()) GTEST_SKIP() << "npm or node is absent: node-mavlink cannot be installed";
  TempDir clip, work;
  UdpPeer peer;
  const RunResult run = runHuepilot(args({"--mavlink", "udp:127.0.0.1:" + std::to_string(peer.port),
                                          "--mavlink-system", "7", "--hfov", "60", "--vfov", "45"},
                                         writeMovingClip(clip, 61)),
                                    RunOptions{work.path});
  EXPECT_EQ(run.status, 255) << run.err;
  const std::vector<std::string> sent = commands(run.serial);
  ASSERT_EQ(sent.size(), 10u);  // frames 7, 13, ... 61

  const std::vector<nlohmann::json> decoded = decodeMavlink(peer.received());
  ASSERT_FALSE(decoded.empty());
  EXPECT_EQ(decoded.back()["invalid"], 0);
  std::vector<nlohmann::json> targets;
  int heartbeats = 0;
  for (std::size_t i = 0; i + 1 < decoded.size(); ++i) {
    EXPECT_EQ(decoded[i]["sysid"], 7);
    EXPECT_EQ(decoded[i]["compid"], 100);
    if (decoded[i]["msgid"] == 0) {
      ++heartbeats;
      EXPECT_EQ(decoded[i]["fields"]["type"], 30);
    }
    if (decoded[i]["msgid"] == 149) targets.push_back(decoded[i]["fields"]);
  }
  EXPECT_GE(heartbeats, 1);
  ASSERT_EQ(targets.size(), sent.size());
  double lastTime = 0;
  for (std::size_t k = 0; k < targets.size(); ++k) {
    // Processed frame k is the clip's frame 7 + 6k (numbered from 1).
    const cv::Point2d centre = rectCentre(movingTarget(6 + 6 * static_cast<int>(k)));
    const double pi = std::acos(-1.0);
    const double angleX = std::atan((centre.x - 320) / 320 * std::tan(30 * pi / 180));
    const double angleY = std::atan((centre.y - 240) / 240 * std::tan(22.5 * pi / 180));
    EXPECT_NEAR(targets[k]["angleX"].get<double>(), angleX, 2e-3) << k;
    EXPECT_NEAR(targets[k]["angleY"].get<double>(), angleY, 2e-3) << k;
    const int width = 60 + 2 * smoothingMargin, height = 40 + 2 * smoothingMargin;
    EXPECT_NEAR(targets[k]["sizeX"].get<double>(), width / 640.0 * 60 * pi / 180, 1e-6);
    EXPECT_NEAR(targets[k]["sizeY"].get<double>(), height / 480.0 * 45 * pi / 180, 1e-6);
    EXPECT_EQ(targets[k]["frame"], 12);
    EXPECT_EQ(targets[k]["targetNum"], targets[0]["targetNum"]) << "the one target keeps its tracking ID";
    const double time = std::stod(targets[k]["timeUsec"].get<std::string>());
    EXPECT_GT(time, lastTime) << "monotonic microseconds";
    lastTime = time;
  }
}

// A receiver that stops reading fills the serial line: the frames that come
// meanwhile are left out whole, and the rest of the one the line took only
// part of goes out first once it drains, so the decoder finds whole frames
// one after another (a frame cut short would cost it that frame and the
// next, as one invalid packet). The line is read until 150 commands, left
// unread for the next 600 (over 20 kB of frames, more than a
// pseudo-terminal holds), then read again up to the end.
TEST(MavlinkEndToEnd, AFullSerialLineLeavesFramesOutWholeNeverCut) {
  if (std::string(MAVLINK_NODE).empty()) GTEST_SKIP() << "npm or node is absent: node-mavlink cannot be installed";
  TempDir clip, work;
  PeerLine line;
  std::string stream;
  auto drain = [&] {
    char bytes[4096];
    for (ssize_t n; (n = read(line.master, bytes, sizeof bytes)) > 0;) stream.append(bytes, static_cast<std::size_t>(n));
  };
  std::size_t readAfterStall = 0;
  RunOptions options{work.path};
  options.duringRun = [&](RunControl& control) {
    const std::size_t sent = commands(control.sofar->serial).size();
    if (sent < 150 || sent >= 750) drain();
    if (sent >= 750 && readAfterStall == 0) readAfterStall = stream.size();
    if (sent >= 900) kill(control.pid, SIGTERM);
  };
  const RunResult run = runHuepilot(
      args({"--mavlink", "serial:" + line.slavePath, "--every", "1", "--loop"}, writeMovingClip(clip, 60)), options);
  drain();
  EXPECT_EQ(run.status, 128 + SIGTERM) << run.err;
  const std::vector<nlohmann::json> decoded = decodeMavlink(stream);
  ASSERT_FALSE(decoded.empty());
  EXPECT_EQ(decoded.back()["invalid"], 0) << "a frame was cut short";
  std::size_t targets = 0;
  for (std::size_t i = 0; i + 1 < decoded.size(); ++i) targets += decoded[i]["msgid"] == 149;
  EXPECT_GT(targets, 400u) << "frames before and after the stall";
  EXPECT_LT(targets, commands(run.serial).size()) << "the stall left none out: the line never filled";
  EXPECT_GT(stream.size(), readAfterStall) << "the line went on after it drained";
  EXPECT_NE(run.err.find("huepilot: mavlink: cannot send to serial:" + line.slavePath), std::string::npos) << run.err;
}

// With --target-size the landing target has a distance and a position:
// forward, right and down in MAV_FRAME_BODY_FRD, on the ray of its angles,
// as long as its distance; the angles are the fields of view's still.
TEST(MavlinkEndToEnd, WithARangeTheLandingTargetHasItsPosition) {
  if (std::string(MAVLINK_NODE).empty()) GTEST_SKIP() << "npm or node is absent: node-mavlink cannot be installed";
  TempDir clip, work;
  UdpPeer peer;
  const RunResult run = runHuepilot(args({"--mavlink", "udp:127.0.0.1:" + std::to_string(peer.port), "--hfov", "60",
                                          "--vfov", "45", "--target-size", "0.2"},
                                         writeMovingClip(clip, 31)),
                                    RunOptions{work.path});
  EXPECT_EQ(run.status, 255) << run.err;
  std::vector<nlohmann::json> targets;
  for (const nlohmann::json& frame : decodeMavlink(peer.received())) {
    if (frame.value("msgid", -1) == 149) targets.push_back(frame["fields"]);
  }
  ASSERT_EQ(targets.size(), 5u);  // frames 7, 13, ... 31
  const double pi = std::acos(-1.0);
  for (std::size_t k = 0; k < targets.size(); ++k) {
    SCOPED_TRACE(targets[k].dump());
    const nlohmann::json& t = targets[k];
    const cv::Point2d centre = rectCentre(movingTarget(6 + 6 * static_cast<int>(k)));
    EXPECT_NEAR(t["angleX"].get<double>(), std::atan((centre.x - 320) / 320 * std::tan(30 * pi / 180)), 2e-3);
    EXPECT_NEAR(t["angleY"].get<double>(), std::atan((centre.y - 240) / 240 * std::tan(22.5 * pi / 180)), 2e-3);
    EXPECT_EQ(t["positionValid"], 1);
    EXPECT_EQ(t["frame"], 12);
    const double distance = t["distance"], x = t["x"], y = t["y"], z = t["z"];
    EXPECT_GT(distance, 0);
    EXPECT_GT(x, 0) << "ahead";
    EXPECT_NEAR(std::sqrt(x * x + y * y + z * z), distance, 1e-4 * distance);
    EXPECT_NEAR(std::atan2(y, x), t["angleX"].get<double>(), 1e-5);
    EXPECT_NEAR(std::atan2(z, x), t["angleY"].get<double>(), 1e-5);
  }
}

TEST(BlocksEndToEnd, TheClientReadsTheFramesTarget) {
  TempDir clip, work;
  std::vector<ClipFrame> frames(241, ClipFrame{{cv::Rect(200, 150, 80, 60)}});
  const std::string source = writePngSequence(clip.path, frameSize, frames);
  BlockClient client;
  client.thread = std::thread([&] { client.run(); });
  const RunResult run = runHuepilot(args({"--blocks-serial", client.line.slavePath}, source), RunOptions{work.path});
  client.stop.store(true);
  client.thread.join();
  EXPECT_EQ(run.status, 255) << run.err;
  EXPECT_EQ(commands(run.serial).size(), 40u);
  ASSERT_FALSE(client.payloads.empty()) << "no reply with a block during the run; " << client.replies
                                         << " replies, " << client.bytes << " bytes\n" << run.err;
  for (const std::vector<std::uint8_t>& payload : client.payloads) {
    ASSERT_EQ(payload.size(), 14u);
    auto word = [&](int at) { return payload[at] | (payload[at + 1] << 8); };
    EXPECT_EQ(word(0), 1);                 // signature
    // The centre (239.5, 179.5) and the box 88 x 68 (with the smoothing's
    // margins) in 316 x 208, rounded down.
    EXPECT_EQ(word(2), 118);
    EXPECT_EQ(word(4), 77);
    EXPECT_EQ(word(6), 43);
    EXPECT_EQ(word(8), 29);
    EXPECT_EQ(payload[12], client.payloads.front()[12]) << "the one target keeps its tracking index";
    EXPECT_GE(payload[13], 1);  // its age
  }
}

// The same clip with every link at a peer that is missing or never reads:
// the same commands, byte for byte, and at most a line per fault.
TEST(LinksEndToEnd, TheDriveLineIsTheSameWithAndWithoutTheLinks) {
  TempDir clip, work;
  const std::string source = writeMovingClip(clip, 121);
  const RunResult plain = runHuepilot(args({}, source), RunOptions{work.path});
  ASSERT_EQ(plain.status, 255) << plain.err;
  ASSERT_EQ(commands(plain.serial).size(), 20u);

  PeerLine mavlinkLine, blocksLine;
  // Requests fill the block link's input; its replies are never read.
  const std::vector<std::uint8_t> request = {0xae, 0xc1, 32, 2, 0xff, 0xff};
  for (int i = 0; i < 600; ++i) {
    if (write(blocksLine.master, request.data(), request.size()) < 0) break;
  }
  const int deadPort = freeLoopbackPort();
  const RunResult linked = runHuepilot(args({"--mavlink", "serial:" + mavlinkLine.slavePath, "--blocks-serial",
                                             blocksLine.slavePath, "--mqtt", "127.0.0.1:" + std::to_string(deadPort)},
                                            source),
                                       RunOptions{work.path});
  EXPECT_EQ(linked.status, 255) << linked.err;
  EXPECT_EQ(linked.serial, plain.serial);
  EXPECT_EQ(linked.out, plain.out);
  const std::vector<std::string> extra = lines(linked.err.substr(0, linked.err.size()));
  int mqttLines = 0, blocksLines = 0;
  for (const std::string& line : extra) {
    mqttLines += line.rfind("huepilot: mqtt:", 0) == 0;
    blocksLines += line.rfind("huepilot: blocks:", 0) == 0;
  }
  EXPECT_EQ(mqttLines, 1) << linked.err;
  EXPECT_LE(blocksLines, 1) << linked.err;
  EXPECT_EQ(lines(linked.err).size(), lines(plain.err).size() + mqttLines + blocksLines) << linked.err;
}

// A --blocks-serial path that is no terminal (a file given by mistake)
// gives no requests, ever: it is said once, and the link does not open it
// again and again, each time with the line settings' complaint.
TEST(BlocksEndToEnd, APathThatIsNoSerialLineIsSaidOnce) {
  TempDir clip, work;
  const std::string source = writeMovingClip(clip, 61);  // 4 s at a sequence's 15 frames a second
  const std::string notALine = work.path + "/uart.txt";
  std::ofstream(notALine) << "";
  const RunResult run = runHuepilot(args({"--realtime", "--blocks-serial", notALine}, source), RunOptions{work.path});
  EXPECT_EQ(run.status, 255) << run.err;
  EXPECT_EQ(commands(run.serial).size(), 10u);
  int blocksLines = 0, settingsLines = 0;
  for (const std::string& line : lines(run.err)) {
    blocksLines += line.rfind("huepilot: blocks:", 0) == 0;
    settingsLines += line.rfind("tcsetattr", 0) == 0;
  }
  EXPECT_EQ(blocksLines, 1) << run.err;
  EXPECT_LE(settingsLines, 1) << run.err;
}

TEST(LinksEndToEnd, BadLinkValuesAreUsageErrors) {
  struct Case {
    std::vector<std::string> options;
    std::string problem;
  };
  const Case cases[] = {
      {{"--mavlink", "tcp:1.2.3.4:5"}, "huepilot: --mavlink: not udp:HOST:PORT or serial:PATH[:BAUD]: 'tcp:1.2.3.4:5'"},
      {{"--mavlink", "udp:host"}, "huepilot: --mavlink: not udp:HOST:PORT: 'udp:host'"},
      {{"--mavlink", "serial:/dev/ttyS1:12345"},
       "huepilot: --mavlink: not PATH[:BAUD] with a speed the serial line has: '/dev/ttyS1:12345'"},
      {{"--blocks-serial", ":115200"},
       "huepilot: --blocks-serial: not PATH[:BAUD] with a speed the serial line has: ':115200'"},
      {{"--mqtt", "host:0"}, "huepilot: --mqtt: not HOST[:PORT]: 'host:0'"},
      {{"--mqtt", "h", "--mqtt-topic", "a/#"},
       "huepilot: --mqtt-topic: not a topic prefix without + or # and without a trailing /: 'a/#'"},
      {{"--mqtt-topic", "car"}, "huepilot: --mqtt-topic, --mqtt-accept-settings and the other --mqtt- options need --mqtt"},
      {{"--mavlink-system", "3"}, "huepilot: --mavlink-system and --mavlink-component need --mavlink"},
      {{"--mqtt", "h", "--mqtt-password-file", "pw"}, "huepilot: --mqtt-password-file needs --mqtt-username"},
      {{"--mqtt", "h", "--mqtt-certfile", "c.pem", "--mqtt-keyfile", "k.pem"},
       "huepilot: --mqtt-certfile needs --mqtt-cafile or --mqtt-capath"},
      {{"--mavlink", "udp:h:1", "--mavlink-component", "0"},
       "huepilot: --mavlink-component: not a number from 1 to 255: '0'"},
      {{"--vfov", "180"}, "huepilot: --vfov: not an angle in degrees above 0 and below 180: '180'"},
      {{"--hfov", "180"}, "huepilot: --hfov: not a field of view below 180 degrees: '180'"},
  };
  for (const Case& c : cases) {
    RunOptions options;
    options.withSerial = false;
    const RunResult run = runHuepilot(args(c.options, "none"), options);
    EXPECT_EQ(run.status, 2) << c.problem;
    ASSERT_FALSE(lines(run.err).empty());
    EXPECT_EQ(lines(run.err)[0], c.problem);
  }
}

}  // namespace

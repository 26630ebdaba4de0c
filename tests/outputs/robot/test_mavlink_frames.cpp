// The MAVLink 2 frames against bytes worked out by hand from the message
// definitions, and against node-mavlink, an independent decoder.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "outputs/mavlink/landing_target.h"
#include "outputs/mavlink/mavlink_frames.h"
#include "support/test_app_support.h"
#include "support/temp_dir.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// CRC-16/MCRF4XX bit by bit (reflected polynomial 0x8408, start 0xFFFF),
// as the checksum's definition gives it.
std::uint16_t bitwiseCrc(const Bytes& bytes) {
  std::uint16_t crc = 0xFFFF;
  for (const std::uint8_t byte : bytes) {
    // The reflected form takes each byte in at the low end, and the shifts below move right.
    crc ^= byte;
    // The polynomial is applied when the bit about to be shifted out is 1.
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0x8408 : crc >> 1;
  }
  return crc;
}

// A frame from its header and payload written out by hand: the checksum
// covers everything after 0xFD, then the message's CRC_EXTRA.
Bytes handFrame(const Bytes& header, const Bytes& payload, std::uint8_t crcExtra) {
  Bytes frame = header;
  frame.insert(frame.end(), payload.begin(), payload.end());
  // Starts at the second byte, which leaves 0xFD out of the checksum.
  Bytes covered(frame.begin() + 1, frame.end());
  // The extra byte goes into the checksum but not into the frame, so a wrong one shows up only as
  // a checksum mismatch.
  covered.push_back(crcExtra);
  const std::uint16_t crc = bitwiseCrc(covered);
  // The checksum is sent low byte first.
  frame.push_back(crc & 0xFF);
  frame.push_back(crc >> 8);
  return frame;
}

// Checks the bitwise reference as well as the function under test, since the expected frames below
// get their checksums from the reference.
TEST(MavlinkChecksum, MatchesTheCatalogueCheckValue) {
  const std::string check = "123456789";
  const Bytes bytes(check.begin(), check.end());
  EXPECT_EQ(bitwiseCrc(bytes), 0x6F91);
  EXPECT_EQ(mavlinkChecksum(bytes.data(), bytes.size()), 0x6F91);
}

// The header holds 0xFD, the payload length 9, two flag bytes, the sequence, the system, the
// component and the message ID in three bytes, low byte first. The payload's last byte is 3, so
// nothing is truncated.
TEST(MavlinkFrames, HeartbeatAsACamera) {
  MavlinkSender sender;
  sender.systemId = 1;
  sender.componentId = 100;
  sender.sequence = 7;
  // custom_mode 0; type 30 (camera), autopilot 8 (invalid), base_mode 0,
  // system_status 4 (active), mavlink_version 3.
  const Bytes expected = handFrame({0xFD, 9, 0, 0, 7, 1, 100, 0, 0, 0}, {0, 0, 0, 0, 30, 8, 0, 4, 3}, 50);
  EXPECT_EQ(cameraHeartbeatFrame(sender), expected);
  // The frame carries the old sequence number, 7, and the sender is left at the next one.
  EXPECT_EQ(sender.sequence, 8);
}

struct LandingCase {
  const char* name;
  LandingTarget target;
  Bytes payload;  // after truncation of the trailing zeros
};

// Every expected payload is written out as bytes, so a field out of order, a wrong byte order or a
// wrong cut changes the comparison.
TEST(MavlinkFrames, LandingTargetFieldOrderAndTruncation) {
  LandingTarget full;
  // Eight different bytes, so any swap would show: the payload must begin 8, 7, 6 and so on.
  full.timeMicros = 0x0102030405060708ULL;
  full.angleX = 0.5f;     // 0x3F000000
  full.angleY = -0.25f;   // 0xBE800000
  full.sizeX = 0.125f;    // 0x3E000000
  full.sizeY = 1.0f;      // 0x3F800000
  full.targetNumber = 7;
  Bytes fullPayload = {8, 7, 6, 5, 4, 3, 2, 1,  0, 0, 0, 0x3F,  0, 0, 0x80, 0xBE,  0, 0, 0, 0,
                       0, 0, 0, 0x3E,  0, 0, 0x80, 0x3F,  7, 12};
  Bytes withType = fullPayload;
  // The base fields take 30 bytes, x, y and z 12 more and q another 16, which puts the type at
  // offset 58 and makes the payload 59 bytes long.
  withType.resize(58, 0);  // x, y, z, q: zero
  withType.push_back(3);   // type: vision, other; position_valid 0 is cut
  // With the type 0 as well, everything after the frame byte is zero, so the payload ends at its
  // 30 base bytes.
  LandingTarget untyped = full;
  untyped.type = 0;
  LandingTarget zero;
  // Frame and type are not zero by default, so both must be cleared to get an all-zero payload.
  zero.frame = 0;
  zero.type = 0;
  LandingTarget early = zero;
  // Low byte first this is 0x00, 0x01: only trailing zeros are cut, so the leading one stays.
  early.timeMicros = 0x0100;  // the payload ends at its second byte
  const LandingCase cases[] = {
      {"every base field, type 3", full, withType},
      {"type 0: the extensions are cut", untyped, fullPayload},
      {"all zero: the first byte stays", zero, {0}},
      {"zeros after the second byte", early, {0x00, 0x01}},
  };
  for (const LandingCase& c : cases) {
    MavlinkSender sender;
    sender.systemId = 42;
    sender.componentId = 100;
    // The largest value a byte holds, so the frame carries 255 and the next number is 0.
    sender.sequence = 255;
    const Bytes header = {0xFD, static_cast<std::uint8_t>(c.payload.size()), 0, 0, 255, 42, 100, 149, 0, 0};
    EXPECT_EQ(landingTargetFrame(sender, c.target), handFrame(header, c.payload, 200)) << c.name;
    EXPECT_EQ(sender.sequence, 0) << c.name << ": the sequence wraps";
  }
}

// Second case: x is (480 - 320) / 320 = 0.5 of the half-width, and atan(0.5 * tan(31.1 degrees))
// is 0.2929 rad. Each width is 64 / 640 of 62.2 degrees, 6.22 degrees or 0.10856 rad. The ID 300
// has to fit one byte, so it becomes 300 - 256 = 44.
TEST(LandingTargetGeometry, AnglesThroughThePinholeModel) {
  const CameraView view = {cv::Size(640, 480), 62.2, 48.8};
  struct Case {
    double x, y;
    int width, height;
    long id;
    float angleX, angleY, sizeX, sizeY;
    int number;
  };
  // Angles: atan(offset / half-extent * tan(fov / 2)); sizes: share of the fov.
  const Case cases[] = {
      {320, 240, 64, 48, 0, 0, 0, 0.1085595f, 0.0851721f, 0},
      {480, 180, 64, 48, 5, 0.2929417f, -0.1129226f, 0.1085595f, 0.0851721f, 5},
      {640, 240, 64, 48, 300, 0.5427974f, 0, 0.1085595f, 0.0851721f, 44},
  };
  for (const Case& c : cases) {
    TargetReport target;
    target.centroid = {c.x, c.y};
    target.minx = 10;
    // The box's limits are inclusive: a width of 64 runs from 10 to 73.
    target.maxx = 10 + c.width - 1;
    target.miny = 20;
    target.maxy = 20 + c.height - 1;
    target.id = c.id;
    const LandingTarget landing = landingTargetOf(target, view, 123456);
    EXPECT_NEAR(landing.angleX, c.angleX, 1e-6) << c.x;
    EXPECT_NEAR(landing.angleY, c.angleY, 1e-6) << c.y;
    EXPECT_NEAR(landing.sizeX, c.sizeX, 1e-6);
    EXPECT_NEAR(landing.sizeY, c.sizeY, 1e-6);
    EXPECT_EQ(landing.targetNumber, c.number);
    EXPECT_EQ(landing.timeMicros, 123456u);
    EXPECT_EQ(landing.frame, 12);
  }
}

// The frames decoded by node-mavlink, one JSON object each, and its
// counts of rejected frames last.
std::vector<nlohmann::json> decodeIndependently(const Bytes& stream) {
  TempDir dir;
  const std::string file = dir.file("frames.bin");
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(stream.data()), stream.size());
  RunOptions options;
  options.withSerial = false;
  const RunResult run = runProgram(MAVLINK_NODE, {MAVLINK_DECODER, MAVLINK_MODULES, file}, options);
  // An EXPECT, because gtest's ASSERT macros return without a value and cannot be used in a
  // function that returns one.
  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<nlohmann::json> decoded;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) decoded.push_back(nlohmann::json::parse(line));
  return decoded;
}

TEST(MavlinkFrames, AnIndependentDecoderReadsThem) {
  if (std::string(MAVLINK_NODE).empty()) GTEST_SKIP() << "npm or node is absent: node-mavlink cannot be installed";
  MavlinkSender sender;
  sender.systemId = 3;
  sender.componentId = 100;
  // One sender makes all three frames, so their sequence numbers follow on; the second is checked
  // to be 1.
  Bytes stream = cameraHeartbeatFrame(sender);
  LandingTarget target;
  // Too large for 32 bits, so a time cut to its lower half would be noticed.
  target.timeMicros = 1234567890123ULL;
  target.targetNumber = 9;
  target.angleX = -0.3f;
  target.angleY = 0.2f;
  target.sizeX = 0.05f;
  target.sizeY = 0.04f;
  const Bytes landing = landingTargetFrame(sender, target);
  stream.insert(stream.end(), landing.begin(), landing.end());
  // This is not the start byte 0xFD, so the decoder has to skip it and still find the next frame.
  stream.push_back(0x55);  // garbage between frames
  LandingTarget still;  // zeros but type, cut to its first byte up to type
  const Bytes short_ = landingTargetFrame(sender, still);
  stream.insert(stream.end(), short_.begin(), short_.end());

  const std::vector<nlohmann::json> decoded = decodeIndependently(stream);
  // Three frames and the closing object with the counts.
  ASSERT_EQ(decoded.size(), 4u);
  EXPECT_EQ(decoded[0]["magic"], 0xFD);
  EXPECT_EQ(decoded[0]["msgid"], 0);
  EXPECT_EQ(decoded[0]["sysid"], 3);
  EXPECT_EQ(decoded[0]["compid"], 100);
  EXPECT_EQ(decoded[0]["fields"]["type"], 30);
  EXPECT_EQ(decoded[0]["fields"]["autopilot"], 8);
  EXPECT_EQ(decoded[0]["fields"]["systemStatus"], 4);
  EXPECT_EQ(decoded[0]["fields"]["mavlinkVersion"], 3);
  const nlohmann::json& fields = decoded[1]["fields"];
  EXPECT_EQ(decoded[1]["msgid"], 149);
  EXPECT_EQ(decoded[1]["seq"], 1);
  // The 64-bit time comes as text in the decoder's JSON, so it is compared as a string.
  EXPECT_EQ(fields["timeUsec"], "1234567890123");
  EXPECT_EQ(fields["targetNum"], 9);
  EXPECT_EQ(fields["frame"], 12);
  EXPECT_FLOAT_EQ(fields["angleX"].get<float>(), -0.3f);
  EXPECT_FLOAT_EQ(fields["angleY"].get<float>(), 0.2f);
  EXPECT_FLOAT_EQ(fields["sizeX"].get<float>(), 0.05f);
  EXPECT_FLOAT_EQ(fields["sizeY"].get<float>(), 0.04f);
  EXPECT_EQ(fields["distance"], 0);
  EXPECT_EQ(fields["type"], 3);
  // This last byte was cut from the frame as a trailing zero; the decoder has to fill it in again.
  EXPECT_EQ(fields["positionValid"], 0);
  EXPECT_EQ(decoded[2]["fields"]["type"], 3);
  EXPECT_EQ(decoded[2]["fields"]["timeUsec"], "0");
  // The stray byte between the frames must not count as a rejected frame.
  EXPECT_EQ(decoded[3]["invalid"], 0);
  EXPECT_EQ(decoded[3]["unknown"], 0);
}

}  // namespace

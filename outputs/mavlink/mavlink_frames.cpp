/*
 * Builds complete MAVLink 2 frames as byte vectors. Each message function fills a zeroed payload
 * of its full length at fixed offsets, and frameOf then trims it, puts the header before it and
 * the checksum after it. The caller's MavlinkSender supplies the IDs and the sequence number,
 * which advances as a frame is built, whether or not it is sent. Nothing here locks the sender, so
 * frames of one link must not be built from two threads at once.
 */
#include "outputs/mavlink/mavlink_frames.h"

#include <algorithm>
#include <cstring>

namespace {

const std::uint8_t mavlink2Start = 0xFD;
const std::uint32_t landingTargetId = 149;
// Must match the message's definition: a receiver mixes in its own value and discards the frame if
// they differ.
const std::uint8_t landingTargetCrcExtra = 200;
const std::size_t landingTargetLength = 60;  // base fields 30, extensions 30
const std::uint32_t heartbeatId = 0;
const std::uint8_t heartbeatCrcExtra = 50;
const std::size_t heartbeatLength = 9;
const std::uint8_t mavTypeCamera = 30;        // MAV_TYPE_CAMERA
const std::uint8_t mavAutopilotInvalid = 8;   // MAV_AUTOPILOT_INVALID: no flight controller
const std::uint8_t mavStateActive = 4;        // MAV_STATE_ACTIVE
const std::uint8_t mavlinkVersion = 3;

// Little-endian writers into a payload.
void putUnsigned(std::vector<std::uint8_t>& out, std::size_t at, std::uint64_t value, int bytes) {
  // Shifting gives the same order on every host: 0x1234 in two bytes becomes 0x34, 0x12. The
  // payload must already reach at + bytes, as nothing checks it.
  for (int i = 0; i < bytes; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void putFloat(std::vector<std::uint8_t>& out, std::size_t at, float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  putUnsigned(out, at, bits, 4);
}

// The frame around payload, its trailing zeros left out (the first byte
// always stays).
std::vector<std::uint8_t> frameOf(MavlinkSender& sender, std::uint32_t messageId, std::uint8_t crcExtra,
                                  std::vector<std::uint8_t> payload) {
  // A landing target with type 3 and position_valid 0 shrinks from 60 to 59 bytes, making a frame
  // of 10 + 59 + 2 = 71.
  std::size_t length = payload.size();
  while (length > 1 && payload[length - 1] == 0) --length;
  const std::size_t header = 10;
  std::vector<std::uint8_t> frame(header + length + 2);
  frame[0] = mavlink2Start;
  frame[1] = static_cast<std::uint8_t>(length);
  frame[2] = 0;  // incompatibility flags: not signed
  frame[3] = 0;  // compatibility flags
  // Wraps from 255 to 0; receivers count lost frames by gaps in it.
  frame[4] = sender.sequence++;
  frame[5] = sender.systemId;
  frame[6] = sender.componentId;
  for (int i = 0; i < 3; ++i) frame[7 + i] = static_cast<std::uint8_t>(messageId >> (8 * i));
  std::copy(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(length), frame.begin() + header);
  // Covers the nine header bytes after the start byte and the trimmed payload, so it has to follow
  // the filling of both. The extra byte is only mixed in, never sent.
  std::uint16_t crc = mavlinkChecksum(frame.data() + 1, header + length - 1);
  crc = mavlinkChecksum(&crcExtra, 1, crc);
  frame[header + length] = static_cast<std::uint8_t>(crc);
  frame[header + length + 1] = static_cast<std::uint8_t>(crc >> 8);
  return frame;
}

}  // namespace

// Passing a result back in as crc continues the sum, so bytes given in two calls yield the same
// value as in one. A count of 0 returns crc unchanged.
std::uint16_t mavlinkChecksum(const std::uint8_t* bytes, std::size_t count, std::uint16_t crc) {
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t mixed = static_cast<std::uint8_t>(bytes[i] ^ (crc & 0xFF));
    mixed = static_cast<std::uint8_t>(mixed ^ (mixed << 4));
    crc = static_cast<std::uint16_t>((crc >> 8) ^ (mixed << 8) ^ (mixed << 3) ^ (mixed >> 4));
  }
  return crc;
}

std::vector<std::uint8_t> landingTargetFrame(MavlinkSender& sender, const LandingTarget& target) {
  // The zeros matter: fields not set below go out as 0, or are trimmed at the end.
  std::vector<std::uint8_t> payload(landingTargetLength, 0);
  putUnsigned(payload, 0, target.timeMicros, 8);
  putFloat(payload, 8, target.angleX);
  putFloat(payload, 12, target.angleY);
  // 16: distance, unknown
  putFloat(payload, 20, target.sizeX);
  putFloat(payload, 24, target.sizeY);
  payload[28] = target.targetNumber;
  payload[29] = target.frame;
  // 30 to 57: x, y, z and q, unknown; 58: type; 59: position_valid, false
  payload[58] = target.type;
  return frameOf(sender, landingTargetId, landingTargetCrcExtra, payload);
}

std::vector<std::uint8_t> cameraHeartbeatFrame(MavlinkSender& sender) {
  std::vector<std::uint8_t> payload(heartbeatLength, 0);
  // 0: custom_mode, none
  payload[4] = mavTypeCamera;
  payload[5] = mavAutopilotInvalid;
  payload[6] = 0;  // base_mode
  payload[7] = mavStateActive;
  payload[8] = mavlinkVersion;
  // The version in the last byte is not zero, so nothing is trimmed and all nine bytes go out, the
  // zeros of custom_mode included.
  return frameOf(sender, heartbeatId, heartbeatCrcExtra, payload);
}

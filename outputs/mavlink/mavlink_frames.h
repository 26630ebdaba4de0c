// MAVLink 2 frames of the two messages huepilot sends as a camera component:
// LANDING_TARGET (149), one per processed frame with a target, and
// HEARTBEAT (0), once a second. Written from the published message
// definitions: the payload's fields ordered by size (extensions after the
// base fields, in their declared order), little-endian, trailing zero bytes
// of the payload left out, and the X.25 checksum over the frame after its
// start byte followed by the message's CRC_EXTRA.
#ifndef HUEPILOT_MAVLINK_FRAMES_H
#define HUEPILOT_MAVLINK_FRAMES_H

#include <cstddef>
#include <cstdint>
#include <vector>

const std::uint8_t mavFrameBodyFrd = 12;            // MAV_FRAME_BODY_FRD
const std::uint8_t landingTargetVisionOther = 3;    // LANDING_TARGET_TYPE_VISION_OTHER

// Who sends, and the frame counter every frame of the link advances.
struct MavlinkSender {
  std::uint8_t systemId = 0;
  std::uint8_t componentId = 0;
  std::uint8_t sequence = 0;
};

// The fields of LANDING_TARGET huepilot fills; the rest (distance, the
// position and its quaternion, position_valid) stay zero.
struct LandingTarget {
  std::uint64_t timeMicros = 0;
  std::uint8_t targetNumber = 0;
  std::uint8_t frame = mavFrameBodyFrd;
  float angleX = 0, angleY = 0;  // radians from the image's centre, right and down positive
  float sizeX = 0, sizeY = 0;    // radians
  std::uint8_t type = landingTargetVisionOther;
};

// The X.25 (CRC-16/MCRF4XX) checksum of bytes, continuing from crc.
std::uint16_t mavlinkChecksum(const std::uint8_t* bytes, std::size_t count, std::uint16_t crc = 0xFFFF);

// Whole frames, ready to send; each advances sender.sequence.
std::vector<std::uint8_t> landingTargetFrame(MavlinkSender& sender, const LandingTarget& target);
std::vector<std::uint8_t> cameraHeartbeatFrame(MavlinkSender& sender);

#endif

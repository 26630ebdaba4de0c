// The colour-block requests and replies of the Pixy2 serial protocol, as its
// packet reference gives them: a request is the sync word 0xc1ae, its type,
// its payload's length and the payload; a reply the sync word 0xc1af, its
// type, its payload's length, the 16-bit sum of the payload's bytes and the
// payload. Every multi-byte value is little-endian.
#ifndef HUEPILOT_COLOUR_BLOCKS_H
#define HUEPILOT_COLOUR_BLOCKS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "frame/frame_outcome.h"

// The frame the protocol's coordinates are in.
const int blockFrameWidth = 316;
const int blockFrameHeight = 208;

const std::uint8_t blockRequestGetBlocks = 32;
const std::uint8_t blockReplyBlocks = 33;
const std::uint8_t blockRequestResolution = 12;
const std::uint8_t blockReplyResolution = 13;
const std::uint8_t blockRequestVersion = 14;
const std::uint8_t blockReplyVersion = 15;
const std::uint8_t blockReplyResult = 1;

// One block as a getBlocks reply carries it (14 bytes).
struct ColourBlock {
  std::uint16_t signature = 0;
  std::uint16_t x = 0, y = 0;           // centre, 0 to 315 and 0 to 207
  std::uint16_t width = 0, height = 0;  // 1 to 316 and 1 to 208
  std::int16_t angle = 0;               // 0: a single colour, no colour code
  std::uint8_t index = 0;               // tracking index: the tracking ID modulo 256
  std::uint8_t age = 0;                 // frames tracked, held at 255
};

// The targets of a frame of frameSize in the protocol's frame, largest
// first; targets lost in this frame and signatures above 7 are left out.
std::vector<ColourBlock> colourBlocks(const std::vector<TargetReport>& targets, cv::Size frameSize);

struct BlockRequest {
  std::uint8_t type = 0;
  std::vector<std::uint8_t> payload;
};

// Takes the whole requests off the front of pending, in order, and leaves
// a request cut short for the next bytes. Bytes before a sync word, and a
// getBlocks, getResolution or getVersion request of the wrong length, are
// skipped and counted in skipped.
std::vector<BlockRequest> takeBlockRequests(std::string& pending, std::size_t& skipped);

// The reply to request with the latest frame's blocks: getBlocks gets the
// blocks whose signature is in its map (bit 0 signature 1), at most its
// maximum; getResolution 316x208; getVersion huepilot's; any other request
// the result -1 (an error).
std::string blockReply(const BlockRequest& request, const std::vector<ColourBlock>& latest);

#endif

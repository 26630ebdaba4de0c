// The colour-block requests and replies of the Pixy2 serial protocol, as its
// packet reference gives them: a request is the sync word 0xc1ae, its type,
// its payload's length and the payload; a reply the sync word 0xc1af, its
// type, its payload's length, the 16-bit sum of the payload's bytes and the
// payload. Every multi-byte value is little-endian.
#ifndef HUEPILOT_COLOUR_BLOCKS_H
#define HUEPILOT_COLOUR_BLOCKS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "frame/frame_outcome.h"

// The frame the protocol's coordinates are in.
const int blockFrameWidth = 316;
const int blockFrameHeight = 208;

// The packet types.
const std::uint8_t blockReplyResult = 1;  // a 32-bit result: 0 done, negative an error (the frame rate for getFPS)
const std::uint8_t blockRequestChangeProgram = 2;
const std::uint8_t blockReplyError = 3;   // an 8-bit error, the protocol's result codes
const std::uint8_t blockRequestResolution = 12;
const std::uint8_t blockReplyResolution = 13;
const std::uint8_t blockRequestVersion = 14;
const std::uint8_t blockReplyVersion = 15;
const std::uint8_t blockRequestBrightness = 16;
const std::uint8_t blockRequestServos = 18;
const std::uint8_t blockRequestLed = 20;
const std::uint8_t blockRequestLamp = 22;
const std::uint8_t blockRequestFps = 24;
const std::uint8_t blockRequestGetBlocks = 32;
const std::uint8_t blockReplyBlocks = 33;

// The protocol's result codes.
const int blockResultOk = 0;
const int blockResultError = -1;
const int blockResultBusy = -2;  // no new frame since the last blocks handed out

// Bit 7 of getBlocks' signature map asks for the colour codes.
const std::uint8_t blockMapColourCodes = 0x80;
const int highestBlockSignature = 7;

// One block as a getBlocks reply carries it (14 bytes).
struct ColourBlock {
  std::uint16_t signature = 0;          // 1 to 7, or a colour code's number
  std::uint16_t x = 0, y = 0;           // centre, 0 to 315 and 0 to 207
  std::uint16_t width = 0, height = 0;  // 1 to 316 and 1 to 208
  std::int16_t angle = 0;               // a colour code's angle, degrees; 0 for a single colour
  std::uint8_t index = 0;               // tracking index: the tracking ID modulo 256
  std::uint8_t age = 0;                 // frames tracked, held at 255
};

// The targets of a frame of frameSize in the protocol's frame, largest
// first; targets lost in this frame and plain signatures above 7 are left
// out. A colour code's block carries its number as signature and its angle.
std::vector<ColourBlock> colourBlocks(const std::vector<TargetReport>& targets, cv::Size frameSize);

struct BlockRequest {
  std::uint8_t type = 0;
  std::vector<std::uint8_t> payload;
};

// Takes the whole requests off the front of pending, in order, and leaves
// a request cut short for the next bytes. Bytes before a sync word, and a
// request of a known type with a length that type never has, are skipped
// and counted in skipped.
std::vector<BlockRequest> takeBlockRequests(std::string& pending, std::size_t& skipped);

// What the replies know of the processed frames: the latest one's blocks,
// and which frame a getBlocks was last answered with.
struct BlockFrames {
  std::vector<ColourBlock> latest;
  long latestFrame = 0;     // processed frames offered so far (0: none yet)
  long handedOut = 0;       // the frame the last blocks came from (0: none)
  int framesPerSecond = 0;  // processed frames per second, for getFPS
};

// The latest frame's blocks replaced by blocks, as a new frame.
void offerBlockFrame(BlockFrames& frames, std::vector<ColourBlock>& blocks);

// The camera's brightness control as a reply reaches it: brightness 0 to
// 255, the protocol's result back (0 set, negative when the camera cannot).
using BrightnessControl = std::function<int(int brightness)>;

// The reply to request:
// - getBlocks: the latest frame's blocks whose signature's bit is in its
//   map (bit 0 signature 1, bit 7 the colour codes), at most its maximum
//   and at most 18 (the most a reply's one-byte length can hold);
//   the frame is then handed out, and until a new one every getBlocks gets
//   the error busy, as before the first frame;
// - getResolution 316x208, getVersion huepilot's, getFPS the frame rate;
// - setCameraBrightness brightness's result (the error without one);
// - changeProg 0 for the colour program's name (any start of
//   "color_connected_components"), the error for any other;
// - setServos, setLED, setLamp the error: huepilot's camera has none;
// - any other type the error packet, so that no client waits for a reply.
std::string blockReply(const BlockRequest& request, BlockFrames& frames, const BrightnessControl& brightness);

// One processed frame's number and start time, for the frame rate.
struct FrameStart {
  long number = 0;
  double time = 0;
};

// The processed frames per second over the last frames' starts (oldest
// first): the frames numbered between the first and the last over the time
// between them, so that frames the link let pass still count; 0 for fewer
// than two, rounded to the nearest.
int framesPerSecondOf(const std::vector<FrameStart>& starts);

#endif

/*
 * Turns a frame's targets into colour blocks, cuts whole requests out of a byte stream and builds
 * the reply to each. Received bytes pass through takeBlockRequests, whose length check lets
 * blockReply index a payload without testing it again; reply then wraps the answer in a header and
 * checksum. Blocks take another path: colourBlocks makes them, offerBlockFrame stores them and
 * counts the frame, and blocksReply hands a counted frame out once at most. These share a
 * BlockFrames that nothing here locks, so callers on several threads must do so.
 */
#include "outputs/colour_blocks/colour_blocks.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

const std::uint8_t requestSync[2] = {0xae, 0xc1};
const std::uint8_t replySync[2] = {0xaf, 0xc1};
const std::size_t requestHeader = 4;  // sync, type, length

// Firmware 3.0.0 of type "huepilot": what client libraries print.
const std::uint16_t hardwareVersion = 0x2000;
const std::uint8_t firmwareMajor = 3, firmwareMinor = 0;
const std::uint16_t firmwareBuild = 0;
const char firmwareType[] = "huepilot";
const std::size_t firmwareTypeBytes = 10;

// The one program huepilot runs; changeProg takes any start of its name,
// as the camera takes a part of a name that names one program alone.
const char colourProgram[] = "color_connected_components";
const std::size_t longestProgramName = 33;  // 32 characters and the closing zero

// A reply's length is one byte: a getBlocks reply holds at most 18 blocks
// of 14 bytes, whatever its maximum asks, so that the length stays true.
const std::size_t blockBytes = 14;
const std::size_t mostBlocksPerReply = 255 / blockBytes;

// Rounds down, then clamps. With a width of 640, x 320 becomes 158, while x 640 would become 316
// and is held at 315. A low of 1 keeps a one-pixel target from shrinking to width 0.
std::uint16_t scaled(double value, int from, int to, int low, int high) {
  const long result = static_cast<long>(std::floor(value * to / from));
  return static_cast<std::uint16_t>(std::min<long>(std::max<long>(result, low), high));
}

void putWord(std::string& out, std::uint16_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>(value >> 8);
}

// The payload must not exceed 255 bytes, as its size is sent in one byte. Within that limit the
// sum is at most 65025 and never wraps. The cast to unsigned char matters where char is signed: a
// byte 0xFF would otherwise add -1 instead of 255.
std::string reply(std::uint8_t type, const std::string& payload) {
  std::uint16_t sum = 0;
  for (const char c : payload) sum = static_cast<std::uint16_t>(sum + static_cast<unsigned char>(c));
  std::string out(reinterpret_cast<const char*>(replySync), 2);
  out += static_cast<char>(type);
  out += static_cast<char>(payload.size());
  putWord(out, sum);
  return out + payload;
}

// A 32-bit result, two's complement.
std::string resultReply(long value) {
  const std::uint32_t bits = static_cast<std::uint32_t>(value);
  std::string payload;
  putWord(payload, static_cast<std::uint16_t>(bits & 0xFFFF));
  putWord(payload, static_cast<std::uint16_t>(bits >> 16));
  return reply(blockReplyResult, payload);
}

std::string errorReply(int code) { return reply(blockReplyError, std::string(1, static_cast<char>(code))); }

// Whether a request of type may have length payload bytes; any length for
// a type the protocol does not have.
bool lengthFits(std::uint8_t type, std::size_t length) {
  // blocksPayload reads payload bytes 0 and 1 and the brightness reply reads byte 0 without
  // checking, so these lengths are what keeps those reads inside the payload.
  switch (type) {
    case blockRequestGetBlocks: return length == 2;
    case blockRequestResolution: return length == 1;
    case blockRequestVersion: return length == 0;
    case blockRequestFps: return length == 0;
    case blockRequestBrightness: return length == 1;
    case blockRequestServos: return length == 4;
    case blockRequestLed: return length == 3;
    case blockRequestLamp: return length == 2;
    case blockRequestChangeProgram: return length >= 1 && length <= longestProgramName;
    default: return true;
  }
}

// Signature 1 is bit 0, so a map of 0x05 lets through signatures 1 and 3. A signature of 0 must
// not get here: the shift count would be negative.
bool asked(std::uint8_t signatureMap, std::uint16_t signature) {
  if (signature > highestBlockSignature) return (signatureMap & blockMapColourCodes) != 0;
  return (signatureMap & (1u << (signature - 1))) != 0;
}

std::string blocksPayload(const BlockRequest& request, const std::vector<ColourBlock>& latest) {
  const std::uint8_t signatureMap = request.payload[0];
  const std::size_t most = std::min<std::size_t>(request.payload[1], mostBlocksPerReply);
  std::string payload;
  std::size_t count = 0;
  for (const ColourBlock& block : latest) {
    // Only blocks that pass the map are counted, and colourBlocks sorts by area, so a small
    // maximum keeps the largest of the signatures asked for. A maximum of 0 gives an empty
    // payload.
    if (count == most) break;
    if (!asked(signatureMap, block.signature)) continue;
    // Six words and the two single bytes below make the 14 of blockBytes; a field added here must
    // be added there too, or the limit on blocks no longer keeps the length within a byte.
    for (const std::uint16_t word : {block.signature, block.x, block.y, block.width, block.height,
                                     static_cast<std::uint16_t>(block.angle)}) {
      putWord(payload, word);
    }
    payload += static_cast<char>(block.index);
    payload += static_cast<char>(block.age);
    ++count;
  }
  return payload;
}

std::string blocksReply(const BlockRequest& request, BlockFrames& frames) {
  if (frames.latestFrame == 0 || frames.latestFrame == frames.handedOut) return errorReply(blockResultBusy);
  // The frame counts as handed out even when the map lets none of its blocks through: the client
  // gets an empty reply now and busy on its next request.
  frames.handedOut = frames.latestFrame;
  return reply(blockReplyBlocks, blocksPayload(request, frames.latest));
}

std::string versionReply() {
  std::string payload;
  putWord(payload, hardwareVersion);
  payload += static_cast<char>(firmwareMajor);
  payload += static_cast<char>(firmwareMinor);
  putWord(payload, firmwareBuild);
  std::string type(firmwareType);
  type.resize(firmwareTypeBytes, '\0');
  return reply(blockReplyVersion, payload + type);
}

// The program's name runs to its first zero byte, or to the payload's end.
bool namesColourProgram(const std::vector<std::uint8_t>& payload) {
  std::string name(payload.begin(), payload.end());
  name = name.substr(0, name.find('\0'));
  // Comparing only name's length makes this a prefix test: "color" matches, "colour" differs at
  // its fifth letter. An empty name would match anything, so it is refused first.
  return !name.empty() && std::strncmp(colourProgram, name.c_str(), name.size()) == 0 &&
         name.size() <= std::strlen(colourProgram);
}

}  // namespace

std::vector<ColourBlock> colourBlocks(const std::vector<TargetReport>& targets, cv::Size frameSize) {
  // Pointers into targets spare copying the reports while sorting; they are used only within this
  // call.
  std::vector<const TargetReport*> seen;
  for (const TargetReport& target : targets) {
    const bool known = target.code != 0 || (target.signature >= 1 && target.signature <= highestBlockSignature);
    if (target.lost == 0 && known) seen.push_back(&target);
  }
  // The stable sort keeps targets of equal area in the order they came in.
  std::stable_sort(seen.begin(), seen.end(), [](const TargetReport* a, const TargetReport* b) { return a->area > b->area; });
  std::vector<ColourBlock> blocks;
  for (const TargetReport* target : seen) {
    ColourBlock block;
    block.signature = static_cast<std::uint16_t>(target->code != 0 ? target->code : target->signature);
    block.x = scaled(target->centroid.x, frameSize.width, blockFrameWidth, 0, blockFrameWidth - 1);
    block.y = scaled(target->centroid.y, frameSize.height, blockFrameHeight, 0, blockFrameHeight - 1);
    // Both edges belong to the target, hence the + 1: minx 10 and maxx 19 span 10 pixels.
    block.width = scaled(target->maxx - target->minx + 1, frameSize.width, blockFrameWidth, 1, blockFrameWidth);
    block.height = scaled(target->maxy - target->miny + 1, frameSize.height, blockFrameHeight, 1, blockFrameHeight);
    block.angle = static_cast<std::int16_t>(target->code != 0 ? target->codeAngle : 0);
    block.index = static_cast<std::uint8_t>(static_cast<unsigned long>(target->id) & 0xFF);
    // Clamped before the cast, since an age of 256 would otherwise wrap to 0 and look newly found.
    block.age = static_cast<std::uint8_t>(std::min<long>(std::max<long>(target->age, 0), 255));
    blocks.push_back(block);
  }
  return blocks;
}

std::vector<BlockRequest> takeBlockRequests(std::string& pending, std::size_t& skipped) {
  std::vector<BlockRequest> requests;
  std::size_t at = 0;
  while (pending.size() - at >= 2) {
    const std::uint8_t* bytes = reinterpret_cast<const std::uint8_t*>(pending.data()) + at;
    if (bytes[0] != requestSync[0] || bytes[1] != requestSync[1]) {
      ++at, ++skipped;
      continue;
    }
    // Stopping here leaves at on the sync word, so the erase below keeps the unfinished request
    // for the next call.
    if (pending.size() - at < requestHeader) break;
    const std::uint8_t type = bytes[2];
    const std::size_t length = bytes[3];
    if (!lengthFits(type, length)) {
      // Steps over one byte rather than the whole supposed request, so a real one that starts
      // inside it is still found.
      ++at, ++skipped;  // no request of this type looks like that: look for the next sync word
      continue;
    }
    if (pending.size() - at < requestHeader + length) break;
    BlockRequest request;
    request.type = type;
    request.payload.assign(bytes + requestHeader, bytes + requestHeader + length);
    requests.push_back(request);
    // For example ae c1 20 02 01 ff is a getBlocks with length 2, and at moves on by 4 + 2 bytes.
    at += requestHeader + length;
  }
  // A lone first byte of a sync word waits for the next.
  if (pending.size() - at == 1 && static_cast<std::uint8_t>(pending[at]) != requestSync[0]) ++at, ++skipped;
  pending.erase(0, at);
  return requests;
}

void offerBlockFrame(BlockFrames& frames, std::vector<ColourBlock>& blocks) {
  // The swap copies no blocks and leaves the previous frame's in the caller's vector. An empty
  // vector still counts as a new frame, so the client gets an empty reply instead of busy.
  frames.latest.swap(blocks);
  ++frames.latestFrame;
}

std::string blockReply(const BlockRequest& request, BlockFrames& frames, const BrightnessControl& brightness) {
  std::string payload;
  switch (request.type) {
    case blockRequestGetBlocks:
      return blocksReply(request, frames);
    case blockRequestResolution:
      putWord(payload, blockFrameWidth);
      putWord(payload, blockFrameHeight);
      return reply(blockReplyResolution, payload);
    case blockRequestVersion:
      return versionReply();
    case blockRequestFps:
      return resultReply(frames.framesPerSecond);
    case blockRequestBrightness:
      // An empty BrightnessControl is tested first because calling one throws.
      return resultReply(brightness ? brightness(request.payload[0]) : blockResultError);
    case blockRequestChangeProgram:
      return resultReply(namesColourProgram(request.payload) ? blockResultOk : blockResultError);
    case blockRequestServos:
    case blockRequestLed:
    case blockRequestLamp:
      return resultReply(blockResultError);
    default:
      return errorReply(blockResultError);
  }
}

int framesPerSecondOf(const std::vector<FrameStart>& starts) {
  if (starts.size() < 2) return 0;
  const double span = starts.back().time - starts.front().time;
  const long frames = starts.back().number - starts.front().number;
  // Written as a negation so that a NaN span gives 0 too, as do equal times, which would otherwise
  // divide by zero.
  if (!(span > 0) || frames <= 0) return 0;
  return static_cast<int>(std::lround(frames / span));
}

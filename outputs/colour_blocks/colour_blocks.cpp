#include "outputs/colour_blocks/colour_blocks.h"

#include <algorithm>
#include <cmath>

namespace {

const std::uint8_t requestSync[2] = {0xae, 0xc1};
const std::uint8_t replySync[2] = {0xaf, 0xc1};
const int highestSignature = 7;
const std::size_t requestHeader = 4;  // sync, type, length

// Firmware 3.0.0 of type "huepilot": what client libraries print.
const std::uint16_t hardwareVersion = 0x2000;
const std::uint8_t firmwareMajor = 3, firmwareMinor = 0;
const std::uint16_t firmwareBuild = 0;
const char firmwareType[] = "huepilot";
const std::size_t firmwareTypeBytes = 10;

std::uint16_t scaled(double value, int from, int to, int low, int high) {
  const long result = static_cast<long>(std::floor(value * to / from));
  return static_cast<std::uint16_t>(std::min<long>(std::max<long>(result, low), high));
}

void putWord(std::string& out, std::uint16_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>(value >> 8);
}

std::string reply(std::uint8_t type, const std::string& payload) {
  std::uint16_t sum = 0;
  for (const char c : payload) sum = static_cast<std::uint16_t>(sum + static_cast<unsigned char>(c));
  std::string out(reinterpret_cast<const char*>(replySync), 2);
  out += static_cast<char>(type);
  out += static_cast<char>(payload.size());
  putWord(out, sum);
  return out + payload;
}

// The payload length a request of a known type must have; -1 for others.
int expectedLength(std::uint8_t type) {
  switch (type) {
    case blockRequestGetBlocks: return 2;
    case blockRequestResolution: return 1;
    case blockRequestVersion: return 0;
    default: return -1;
  }
}

std::string blocksPayload(const BlockRequest& request, const std::vector<ColourBlock>& latest) {
  const std::uint8_t signatureMap = request.payload[0];
  const std::size_t most = request.payload[1];
  std::string payload;
  std::size_t count = 0;
  for (const ColourBlock& block : latest) {
    if (count == most) break;
    if (!(signatureMap & (1u << (block.signature - 1)))) continue;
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

}  // namespace

std::vector<ColourBlock> colourBlocks(const std::vector<TargetReport>& targets, cv::Size frameSize) {
  std::vector<const TargetReport*> seen;
  for (const TargetReport& target : targets) {
    if (target.lost == 0 && target.signature >= 1 && target.signature <= highestSignature) seen.push_back(&target);
  }
  std::stable_sort(seen.begin(), seen.end(), [](const TargetReport* a, const TargetReport* b) { return a->area > b->area; });
  std::vector<ColourBlock> blocks;
  for (const TargetReport* target : seen) {
    ColourBlock block;
    block.signature = static_cast<std::uint16_t>(target->signature);
    block.x = scaled(target->centroid.x, frameSize.width, blockFrameWidth, 0, blockFrameWidth - 1);
    block.y = scaled(target->centroid.y, frameSize.height, blockFrameHeight, 0, blockFrameHeight - 1);
    block.width = scaled(target->maxx - target->minx + 1, frameSize.width, blockFrameWidth, 1, blockFrameWidth);
    block.height = scaled(target->maxy - target->miny + 1, frameSize.height, blockFrameHeight, 1, blockFrameHeight);
    block.index = static_cast<std::uint8_t>(static_cast<unsigned long>(target->id) & 0xFF);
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
    if (pending.size() - at < requestHeader) break;
    const std::uint8_t type = bytes[2];
    const std::size_t length = bytes[3];
    const int expected = expectedLength(type);
    if (expected >= 0 && length != static_cast<std::size_t>(expected)) {
      ++at, ++skipped;  // no request of this type looks like that: look for the next sync word
      continue;
    }
    if (pending.size() - at < requestHeader + length) break;
    BlockRequest request;
    request.type = type;
    request.payload.assign(bytes + requestHeader, bytes + requestHeader + length);
    requests.push_back(request);
    at += requestHeader + length;
  }
  // A lone first byte of a sync word waits for the next.
  if (pending.size() - at == 1 && static_cast<std::uint8_t>(pending[at]) != requestSync[0]) ++at, ++skipped;
  pending.erase(0, at);
  return requests;
}

std::string blockReply(const BlockRequest& request, const std::vector<ColourBlock>& latest) {
  std::string payload;
  switch (request.type) {
    case blockRequestGetBlocks:
      return reply(blockReplyBlocks, blocksPayload(request, latest));
    case blockRequestResolution:
      putWord(payload, blockFrameWidth);
      putWord(payload, blockFrameHeight);
      return reply(blockReplyResolution, payload);
    case blockRequestVersion: {
      putWord(payload, hardwareVersion);
      payload += static_cast<char>(firmwareMajor);
      payload += static_cast<char>(firmwareMinor);
      putWord(payload, firmwareBuild);
      std::string type(firmwareType);
      type.resize(firmwareTypeBytes, '\0');
      return reply(blockReplyVersion, payload + type);
    }
    default:
      payload.assign(4, '\xff');  // the 32-bit result -1
      return reply(blockReplyResult, payload);
  }
}

#include "rewind/rewind_buffer.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <new>

namespace {

// Where libpng's output goes. Memory running out while it grows must not
// unwind through libpng's C code: it is noted, libpng's own error path is
// taken, and the encoding call says so once out of libpng.
struct PngSink {
  std::vector<unsigned char>* png;
  volatile bool outOfMemory;
};

void appendPngBytes(png_structp writer, png_bytep data, png_size_t length) {
  PngSink& sink = *static_cast<PngSink*>(png_get_io_ptr(writer));
  try {
    sink.png->insert(sink.png->end(), data, data + length);
  } catch (const std::bad_alloc&) {
    sink.outOfMemory = true;
  }
  if (sink.outOfMemory) png_error(writer, "out of memory");  // outside the handler: it does not return
}

void flushNothing(png_structp) {}

// libpng's errors return to the encoding call; its warnings are dropped.
void returnOnPngError(png_structp writer, png_const_charp) { png_longjmp(writer, 1); }
void dropPngWarning(png_structp, png_const_charp) {}

}  // namespace

bool encodeRewindFrame(const cv::Mat& frame, std::vector<unsigned char>& png) {
  if (frame.type() != CV_8UC3 || frame.empty()) return false;
  png.clear();
  PngSink sink = {&png, false};
  png_structp writer = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, returnOnPngError, dropPngWarning);
  png_infop info = writer != nullptr ? png_create_info_struct(writer) : nullptr;
  if (info == nullptr || setjmp(png_jmpbuf(writer)) != 0) {
    png_destroy_write_struct(&writer, &info);
    if (sink.outOfMemory) throw std::bad_alloc();
    return false;  // the frame is left out of the recording
  }
  png_set_write_fn(writer, &sink, appendPngBytes, flushNothing);
  // The fastest settings that still compress a camera picture well: zlib
  // level 1 with its run-length strategy after the Sub filter, about twice
  // as fast as level 1 with zlib's usual strategy for a few per cent more
  // bytes. The recorder must keep the camera's pace on a small board; the
  // room is bounded anyway.
  png_set_compression_level(writer, 1);
  png_set_compression_strategy(writer, Z_RLE);
  png_set_filter(writer, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_set_IHDR(writer, info, static_cast<png_uint_32>(frame.cols), static_cast<png_uint_32>(frame.rows), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  png_write_info(writer, info);
  png_set_bgr(writer);  // the rows are blue-green-red
  for (int y = 0; y < frame.rows; ++y) png_write_row(writer, frame.ptr<png_byte>(y));
  png_write_end(writer, nullptr);
  png_destroy_write_struct(&writer, &info);
  // The vector grew as the encoder went, up to twice what it holds.
  png.shrink_to_fit();
  return true;
}

namespace {

bool heldBySave(const RewindBuffer& buffer, long number) {
  return number > buffer.writtenUpTo && number <= buffer.heldUpTo;
}

// Drops the oldest frames until the rest are no older than oldest and lie
// within the byte limit.
void dropOldestFrames(RewindBuffer& buffer, double oldest) {
  while (!buffer.frames.empty() &&
         (buffer.frames.front()->time < oldest || buffer.bytes + buffer.heldBytes > buffer.byteLimit)) {
    const RewindFrame& dropped = *buffer.frames.front();
    buffer.bytes -= dropped.png.size();
    if (heldBySave(buffer, dropped.number)) buffer.heldBytes += dropped.png.size();
    buffer.frames.pop_front();
  }
}

}  // namespace

void keepRewindFrame(RewindBuffer& buffer, std::shared_ptr<const RewindFrame> frame) {
  const double oldest = frame->time - buffer.seconds;
  buffer.bytes += frame->png.size();
  buffer.frames.push_back(std::move(frame));
  dropOldestFrames(buffer, oldest);
  buffer.mostBytes = std::max(buffer.mostBytes, buffer.bytes + buffer.heldBytes);
}

bool rewindMayGrow(const RewindBuffer& buffer, std::size_t addressSpaceLeft) {
  // A limit already down to nothing keeps nothing: no need to lower it again.
  return buffer.byteLimit == 0 || buffer.bytes + buffer.heldBytes < buffer.mostBytes ||
         addressSpaceLeft >= rewindAddressSpaceReserve;
}

void lowerRewindLimit(RewindBuffer& buffer) {
  buffer.byteLimit = (buffer.bytes + buffer.heldBytes) / 10 * 9;
  dropOldestFrames(buffer, -HUGE_VAL);
}

void holdForSave(RewindSaveHold& hold) {
  std::lock_guard<std::mutex> locked(*hold.lock);
  RewindBuffer& buffer = *hold.buffer;
  hold.frames.assign(buffer.frames.begin(), buffer.frames.end());
  buffer.heldUpTo = hold.frames.empty() ? 0 : hold.frames.back()->number;
  buffer.writtenUpTo = hold.frames.empty() ? 0 : hold.frames.front()->number - 1;
  buffer.heldBytes = 0;
}

void letSavedFrameGo(RewindSaveHold& hold, std::size_t k) {
  std::shared_ptr<const RewindFrame>& frame = hold.frames[k - 1];
  if (!frame) return;
  {
    std::lock_guard<std::mutex> locked(*hold.lock);
    RewindBuffer& buffer = *hold.buffer;
    const bool dropped = buffer.frames.empty() || frame->number < buffer.frames.front()->number;
    if (heldBySave(buffer, frame->number) && dropped) buffer.heldBytes -= frame->png.size();
    buffer.writtenUpTo = frame->number;
  }
  frame.reset();  // the last hold on a dropped frame: its memory goes now
}

void endSaveHold(RewindSaveHold& hold) {
  {
    std::lock_guard<std::mutex> locked(*hold.lock);
    hold.buffer->heldUpTo = 0;
    hold.buffer->writtenUpTo = 0;
    hold.buffer->heldBytes = 0;
  }
  hold.frames.clear();
}

#include "record/rewind_buffer.h"

#include <opencv2/imgcodecs.hpp>

bool encodeRewindFrame(const cv::Mat& frame, std::vector<unsigned char>& png) {
  // OpenCV's own PNG settings are its fastest (zlib level 1, run-length
  // strategy): about twice as fast as level 1 with zlib's usual strategy,
  // for a few per cent more bytes on a camera picture. The recorder must
  // keep the camera's pace on a small board; the room is bounded anyway.
  try {
    if (!cv::imencode(".png", frame, png)) return false;
  } catch (const cv::Exception&) {
    return false;  // the frame is left out of the recording
  }
  // The encoder grows the vector as it goes, up to twice what it holds.
  png.shrink_to_fit();
  return true;
}

namespace {

bool heldBySave(const RewindBuffer& buffer, long number) {
  return number > buffer.writtenUpTo && number <= buffer.heldUpTo;
}

}  // namespace

void keepRewindFrame(RewindBuffer& buffer, std::shared_ptr<const RewindFrame> frame) {
  const double oldest = frame->time - buffer.seconds;
  buffer.bytes += frame->png.size();
  buffer.frames.push_back(std::move(frame));
  while (!buffer.frames.empty() &&
         (buffer.frames.front()->time < oldest || buffer.bytes + buffer.heldBytes > buffer.byteLimit)) {
    const RewindFrame& dropped = *buffer.frames.front();
    buffer.bytes -= dropped.png.size();
    if (heldBySave(buffer, dropped.number)) buffer.heldBytes += dropped.png.size();
    buffer.frames.pop_front();
  }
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

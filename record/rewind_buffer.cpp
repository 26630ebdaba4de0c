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

void keepRewindFrame(RewindBuffer& buffer, std::shared_ptr<const RewindFrame> frame) {
  const double oldest = frame->time - buffer.seconds;
  buffer.bytes += frame->png.size();
  buffer.frames.push_back(std::move(frame));
  while (!buffer.frames.empty() && (buffer.frames.front()->time < oldest || buffer.bytes > buffer.byteLimit)) {
    buffer.bytes -= buffer.frames.front()->png.size();
    buffer.frames.pop_front();
  }
}

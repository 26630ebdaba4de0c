#include "record/rewind_buffer.h"

#include <opencv2/imgcodecs.hpp>

bool encodeRewindFrame(const cv::Mat& frame, std::vector<unsigned char>& png) {
  // Level 1 costs a fraction of the default's time for a few per cent more
  // bytes; the loop's pace, not the room, is what the recorder must keep.
  const std::vector<int> parameters = {cv::IMWRITE_PNG_COMPRESSION, 1};
  return cv::imencode(".png", frame, png, parameters);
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

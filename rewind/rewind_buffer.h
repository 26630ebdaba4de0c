// The rewind's memory: the processed frames of the last seconds of a run,
// each kept as a lossless PNG with what the loop did with it, bounded both
// in time and in bytes.
#ifndef HUEPILOT_REWIND_BUFFER_H
#define HUEPILOT_REWIND_BUFFER_H

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "track/colour_window.h"

// One processed frame as the loop handled it.
struct RewindFrame {
  long number;         // the run's processed frames counted from 1: the number of its command on the line
  double time;         // monotonic seconds at the end of the loop's work on it
  ColourWindow window;  // the window it was processed with
  unsigned int minArea, maxArea;  // the blob area bounds it was processed with
  cv::Rect region;     // the part of it tested (--region); empty: all of it
  std::string command;  // the drive command sent for it, without "\r\n"
  bool whole;           // the line took the whole command
  std::vector<unsigned char> png;  // the frame as grabbed, PNG-encoded
};

// The frames kept, oldest first. Frames are shared so that a save can write
// a snapshot of the list while the recording goes on; a frame dropped from
// the list during a save lives until the save is done.
struct RewindBuffer {
  double seconds = 0;         // keep the frames at most this much older than the newest
  std::size_t byteLimit = 0;  // and at most this many PNG bytes in all
  std::deque<std::shared_ptr<const RewindFrame>> frames;
  std::size_t bytes = 0;  // PNG bytes of frames
  // A save in progress holds the frames numbered up to heldUpTo and lets
  // them go as it writes them, up to writtenUpTo. The PNG bytes of those it
  // still holds and the buffer dropped (heldBytes) count against byteLimit
  // too: a slow save never makes the memory more than the limit.
  long heldUpTo = 0;
  long writtenUpTo = 0;
  std::size_t heldBytes = 0;
  // The most bytes + heldBytes ever came to: freed frames' memory is reused
  // by the next ones, so only a recording above it takes new address space.
  std::size_t mostBytes = 0;
};

// The address space the rest of the program keeps under an address-space
// limit (RLIMIT_AS) while the recording grows: the next frames' images, the
// encoder's working memory, the links' buffers. Without it the recording
// would take the last of it, and the frame loop's next allocation, not the
// recording's, would be the one to fail.
const std::size_t rewindAddressSpaceReserve = std::size_t(48) << 20;

// Whether the recording may take another frame with addressSpaceLeft bytes
// of address space left (SIZE_MAX without a limit): always while it holds
// less than it once held (or with a limit of 0, which keeps nothing), else
// only with the reserve left.
bool rewindMayGrow(const RewindBuffer& buffer, std::size_t addressSpaceLeft);

// Encodes a BGR frame as PNG with libpng's fastest settings: lossless, and
// about 0.6 of the raw size for a camera picture (less for a smooth
// scene). False for a frame that is not 8-bit BGR or that libpng cannot
// encode; std::bad_alloc when memory runs out.
bool encodeRewindFrame(const cv::Mat& frame, std::vector<unsigned char>& png);

// Appends frame, then drops the oldest frames until the rest lies within
// the buffer's seconds of the newest and its byte limit, counting the bytes
// a save still holds (a frame larger than the limit on its own is not kept
// either).
void keepRewindFrame(RewindBuffer& buffer, std::shared_ptr<const RewindFrame> frame);

// Memory ran out before the byte limit: the limit comes down to nine tenths
// of the bytes kept (a save's held ones included) and the oldest frames go,
// so that the newest frames go on replacing the oldest within what the
// board has.
void lowerRewindLimit(RewindBuffer& buffer);

// A save's hold on the frames it writes: the buffer's frames when it began,
// each let go once written.
struct RewindSaveHold {
  RewindBuffer* buffer;
  std::mutex* lock;  // guards buffer between the recorder and the save
  std::vector<std::shared_ptr<const RewindFrame>> frames;
};

// Takes the buffer's frames for a save, under the lock.
void holdForSave(RewindSaveHold& hold);
// Frame k (from 1) is written: the save lets it go.
void letSavedFrameGo(RewindSaveHold& hold, std::size_t k);
// The save is over: whatever it still holds goes.
void endSaveHold(RewindSaveHold& hold);

#endif

// A saved rewind: a folder of the kept frames that huepilot replays as an
// image sequence, with the text of what the run did with each frame and
// the command line that replays it.
//
// Layout, for frames 1 to N (oldest first):
//   000001.png ...  frame k is file 6k+1 (000007.png, 000013.png, ...), the
//                   files huepilot processes; 000001.png (the first frame,
//                   which only sizes the images) and the five files before
//                   each frame (the ones huepilot drops) are hard links to
//                   it, or copies where the file system has no links
//   frames.txt      one line per frame and the window ranges
//   replay.sh       the replay command, one per window range
#ifndef HUEPILOT_REWIND_FOLDER_H
#define HUEPILOT_REWIND_FOLDER_H

#include <sys/types.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "record/rewind_buffer.h"

// One write attempt, as write(2) does it: the seam through which the tests
// make a save fail part-way, as a full disk would.
using RewindWrite = ssize_t (*)(int fd, const void* data, size_t length);

struct RewindSaveSettings {
  std::string dir;        // the folder goes under it
  // The replay's options beside the window and area bounds ("--signature
  // 100,120,150,255,120,255 --ref 300,200", say), or empty.
  std::string refOption;
  RewindWrite write;      // the system's write(2) unless a test sets another
  mode_t folderMode;      // the mode a new folder gets under the umask
};

// The settings for dir and a replay with refOption, writing with write(2).
// Reads the umask: call it before other threads create files.
RewindSaveSettings rewindSaveSettings(const std::string& dir, const std::string& refOption);

// Writes frames (oldest first, at least one) as a new folder
// dir/rewind-YYYYMMDDTHHMMSSZ (now in UTC; "-2", "-3", ... appended when
// that name is taken), built under a hidden temporary name in dir and
// renamed when complete, so a reader never sees part of one. True with
// folder set to its path. On any failure removes what it wrote and returns
// false with problem set to one line.
bool saveRewindFolder(const std::vector<std::shared_ptr<const RewindFrame>>& frames,
                      const RewindSaveSettings& settings, std::time_t now, std::string& folder,
                      std::string& problem);

// Removes the temporaries of saves that an ended run left in dir.
void removeStaleRewindSaves(const std::string& dir);

// The file name of the kth picture file (from 1): "000007.png".
std::string rewindPictureName(long k);

#endif

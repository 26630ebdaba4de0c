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

#include <cstddef>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "rewind/rewind_buffer.h"

// One write attempt, as write(2) does it: the seam through which the tests
// make a save fail part-way, as a full disk would.
using RewindWrite = ssize_t (*)(int fd, const void* data, size_t length);

// The room on dir's file system: bytes free for an unprivileged user and
// its size, as statvfs(3) gives them; false when unknown. The seam through
// which the tests make a disk nearly full.
using RewindDiskRoom = bool (*)(const std::string& dir, unsigned long long& freeBytes,
                                unsigned long long& totalBytes);
bool systemDiskRoom(const std::string& dir, unsigned long long& freeBytes, unsigned long long& totalBytes);

// A save leaves at least this much of its disk free, and at least
// rewindDiskMarginShare of its size: a save that would not is refused, so
// the snapshots and the kept window still find room.
const unsigned long long rewindDiskMarginBytes = 32ull * 1000 * 1000;
const double rewindDiskMarginShare = 0.05;

struct RewindSaveSettings {
  std::string dir;        // the folder goes under it
  // The replay's options beside the window and area bounds ("--signature
  // 100,120,150,255,120,255 --ref 300,200", say), or empty.
  std::string refOption;
  RewindWrite write;      // the system's write(2) unless a test sets another
  mode_t folderMode;      // the mode a new folder gets under the umask
  RewindDiskRoom diskRoom = systemDiskRoom;
  // Called once frame k's (from 1) files are written, when set: the save
  // needs the frame no more (RewindSaveHold lets it go).
  void (*frameWritten)(void* context, std::size_t k) = nullptr;
  void* context = nullptr;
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

// Removes the oldest saves in dir (folders named as saveRewindFolder names
// them, by their time and suffix) beyond the newest keep; returns the
// paths removed.
std::vector<std::string> removeOldRewindSaves(const std::string& dir, int keep);

// The file name of the kth picture file (from 1): "000007.png".
std::string rewindPictureName(long k);

#endif

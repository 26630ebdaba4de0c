// The rewind's settings, each default the behaviour without its option.
#ifndef HUEPILOT_REWIND_SETTINGS_H
#define HUEPILOT_REWIND_SETTINGS_H

#include <string>

// The bound on the compressed frames without --rewind-memory, in megabytes
// (10^6 bytes): a share of the board's physical memory (an eighth: a 512 MB
// board keeps 64 MB of frames), at most rewindMemoryCapMegabytes.
const unsigned int rewindMemoryShare = 8;
const unsigned int rewindMemoryCapMegabytes = 256;
unsigned int defaultRewindMegabytes();

// The saves kept in the rewind directory without --rewind-keep: the oldest
// go, so repeated saves cannot fill the disk.
const int defaultRewindKeep = 8;

struct RewindSettings {
  double seconds = 0;      // of processed frames kept; 0: no recording
  std::string directory;   // where saves go; empty: the working directory
  bool saveOnExit = false;  // one save more at the end of the run
  unsigned int megabytes = 0;  // bound on the compressed frames kept
  int keptSaves = defaultRewindKeep;  // saves kept in the directory
  // The options a save's replay gives huepilot beside the window and area
  // bounds (the signatures, the targets' filters, choice and hold, the
  // reference point), as huepilot's arguments; empty without them.
  std::string replayOptions;
};

#endif

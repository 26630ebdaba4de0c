// Files replaced whole: the new content is written under a temporary name in
// the same directory and renamed over the name, so a reader sees the old
// file or the new one, never part of one, and a write that fails or is
// interrupted leaves the old file. The name is replaced, never followed: a
// symbolic link of that name is itself replaced.
#ifndef HUEPILOT_ATOMIC_FILE_H
#define HUEPILOT_ATOMIC_FILE_H

#include <climits>
#include <cstddef>
#include <cstdio>

// What a power cut may do to a replaced file.
enum Durability {
  // Rewritten every frame (the snapshots): no fsync, which would wait for
  // the disk (an SD card: tens of milliseconds) in the frame loop for a file
  // the next frame replaces anyway. After a power cut the name may hold the
  // old picture, the new one or, on some file systems, an empty file.
  rewrittenEveryFrame,
  // Kept (a tuning output, a settings file): the content is on the disk
  // before the rename, and the rename is once the commit returns.
  keptAcrossPowerCuts,
};

struct Replacement {
  const char* name;      // the file to replace
  char temp[PATH_MAX];   // the temporary: ".<base name>.XXXXXX" beside it
  FILE* file;            // open on the temporary while it is written
  Durability durability;
  int note;              // its note for the exit paths, or -1 (atomic_file.cpp)
};

// Creates the temporary for name with the mode a new file would get, and
// returns it open for writing (also in r.file). NULL with errno set on
// failure. Replacements may be in flight on several threads at once (the
// frame loop's snapshots, the page's keep): each call removes only its own
// temporary.
FILE* beginReplacement(Replacement& r, const char* name, Durability durability);

// Flushes and closes the temporary and renames it over the name; a kept
// file is synchronised to the disk before the rename, and its directory
// after. On any failure (a write that failed earlier included) removes the
// temporary and returns false with errno telling why; the old file stays,
// but for a directory that could not be synchronised after the rename.
bool commitReplacement(Replacement& r);

// Replaces name whole with size bytes from data, as a kept file; false with
// errno set as commitReplacement.
bool replaceKeptFile(const char* name, const void* data, std::size_t size);

// Removes the temporaries of every replacement in flight, on any thread;
// errno is kept. Async-signal-safe, for the exit paths: the process ends
// after it, and leaves no temporary behind.
void removeReplacementInFlight();

// Removes the temporaries that an ended run left beside name.
void removeStaleReplacements(const char* name);

#endif

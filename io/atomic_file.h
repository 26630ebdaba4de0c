// Files replaced whole: the new content is written under a temporary name in
// the same directory and renamed over the name, so a reader sees the old
// file or the new one, never part of one, and a write that fails or is
// interrupted leaves the old file. The name is replaced, never followed: a
// symbolic link of that name is itself replaced.
#ifndef HUEPILOT_ATOMIC_FILE_H
#define HUEPILOT_ATOMIC_FILE_H

#include <climits>
#include <cstdio>

struct Replacement {
  const char* name;      // the file to replace
  char temp[PATH_MAX];   // the temporary: ".<base name>.XXXXXX" beside it
  FILE* file;            // open on the temporary while it is written
};

// Creates the temporary for name with the mode a new file would get, and
// returns it open for writing (also in r.file). NULL with errno set on
// failure. One replacement is in flight at a time.
FILE* beginReplacement(Replacement& r, const char* name);

// Flushes and closes the temporary and renames it over the name. On any
// failure (a write that failed earlier included) removes the temporary and
// returns false with errno telling why.
bool commitReplacement(Replacement& r);

// Removes the temporary of the replacement in flight, if there is one;
// errno is kept. Async-signal-safe, for the exit paths.
void removeReplacementInFlight();

// Removes the temporaries that an ended run left beside name.
void removeStaleReplacements(const char* name);

#endif

#include "io/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/signals.h"

namespace {

const char tempSuffix[] = ".XXXXXX";

// The temporaries being written, noted for the exit paths, which may come
// on any thread's replacement. A note is in use from its claim; the exit
// paths read its name only once it is complete. More replacements at once
// than notes go unnoted: only an exit in the middle of one leaves its
// temporary.
enum NoteState { noteFree, noteClaimed, noteNamed };
struct InFlightNote {
  std::atomic<int> state;
  char name[PATH_MAX];
};
const int noteCount = 8;
static_assert(std::atomic<int>::is_always_lock_free, "the exit paths read the notes in a signal handler");
InFlightNote inFlightNotes[noteCount];

int noteInFlight(const char* name, std::size_t size) {
  for (int i = 0; i < noteCount; ++i) {
    int expected = noteFree;
    if (inFlightNotes[i].state.compare_exchange_strong(expected, noteClaimed)) {
      std::memcpy(inFlightNotes[i].name, name, size);
      inFlightNotes[i].state.store(noteNamed);
      return i;
    }
  }
  return -1;
}

void releaseNote(Replacement& r) {
  if (r.note >= 0) inFlightNotes[r.note].state.store(noteFree);
  r.note = -1;
}

// This call's own temporary goes, and its note with it; errno is kept.
void removeOwnTemporary(Replacement& r) {
  const int savedErrno = errno;
  unlink(r.temp);
  releaseNote(r);
  errno = savedErrno;
}

// Splits name into its directory ("" for the working directory, else with
// its trailing slash) and its base name.
void splitName(const char* name, std::string& directory, std::string& base) {
  const char* slash = std::strrchr(name, '/');
  directory = slash ? std::string(name, slash + 1) : std::string();
  base = slash ? slash + 1 : name;
}

bool isStaleTemporary(const char* entry, const std::string& base) {
  const std::size_t length = std::strlen(entry);
  const std::size_t expected = 1 + base.size() + sizeof tempSuffix - 1;
  return length == expected && entry[0] == '.' && std::strncmp(entry + 1, base.c_str(), base.size()) == 0 &&
         entry[1 + base.size()] == '.';
}

// Makes a rename in name's directory last: the directory is synchronised.
bool syncDirectoryOf(const char* name) {
  std::string directory, base;
  splitName(name, directory, base);
  const int fd = open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = fsync(fd) == 0;
  const int error = errno;
  close(fd);
  errno = error;
  return synced;
}

mode_t newFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace

FILE* beginReplacement(Replacement& r, const char* name, Durability durability) {
  r.name = name;
  r.file = NULL;
  r.durability = durability;
  r.note = -1;
  std::string directory, base;
  splitName(name, directory, base);
  const std::string pattern = directory + "." + base + tempSuffix;
  if (pattern.size() >= sizeof r.temp) {
    errno = ENAMETOOLONG;
    return NULL;
  }
  std::memcpy(r.temp, pattern.c_str(), pattern.size() + 1);
  // A signal taken between the file's creation and the note of its name
  // would leave it behind: the exit signals wait for the note.
  const sigset_t exitSet = exitSignalSet();
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &exitSet, &previous);
  const int fd = mkstemp(r.temp);
  if (fd >= 0) r.note = noteInFlight(r.temp, pattern.size() + 1);
  const int error = errno;
  pthread_sigmask(SIG_SETMASK, &previous, NULL);
  if (fd < 0) {
    errno = error;
    return NULL;
  }
  // mkstemp makes the file private; a snapshot gets what fopen would give.
  if (fchmod(fd, newFileMode()) != 0 || (r.file = fdopen(fd, "wb")) == NULL) {
    const int error = errno;
    close(fd);
    removeOwnTemporary(r);
    errno = error;
    return NULL;
  }
  return r.file;
}

bool commitReplacement(Replacement& r) {
  const bool kept = r.durability == keptAcrossPowerCuts;
  const bool written = std::fflush(r.file) == 0 && !std::ferror(r.file) && (!kept || fsync(fileno(r.file)) == 0);
  int error = errno;
  const bool closed = std::fclose(r.file) == 0;
  if (written && !closed) error = errno;
  r.file = NULL;
  if (written && closed && std::rename(r.temp, r.name) == 0) {
    releaseNote(r);
    return !kept || syncDirectoryOf(r.name);
  }
  if (written && closed) error = errno;
  removeOwnTemporary(r);
  errno = error;
  return false;
}

bool replaceKeptFile(const char* name, const void* data, std::size_t size) {
  Replacement replacement;
  FILE* file = beginReplacement(replacement, name, keptAcrossPowerCuts);
  if (file == NULL) return false;
  // A short write leaves the stream's error, which the commit reports.
  const bool whole = size == 0 || std::fwrite(data, 1, size, file) == size;
  return commitReplacement(replacement) && whole;
}

void removeReplacementInFlight() {
  const int savedErrno = errno;
  for (InFlightNote& note : inFlightNotes) {
    if (note.state.load() != noteNamed) continue;
    unlink(note.name);
    note.state.store(noteFree);
  }
  errno = savedErrno;
}

void removeStaleReplacements(const char* name) {
  std::string directory, base;
  splitName(name, directory, base);
  DIR* dir = opendir(directory.empty() ? "." : directory.c_str());
  if (dir == NULL) return;
  while (const dirent* entry = readdir(dir)) {
    if (isStaleTemporary(entry->d_name, base)) {
      unlink((directory + entry->d_name).c_str());
    }
  }
  closedir(dir);
}

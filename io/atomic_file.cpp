#include "io/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/signals.h"

namespace {

const char tempSuffix[] = ".XXXXXX";

// The temporary being written, for the exit paths. inFlight is set only
// once the name is complete.
char inFlightName[PATH_MAX];
volatile sig_atomic_t inFlight = 0;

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
  if (fd >= 0) {
    std::memcpy(inFlightName, r.temp, pattern.size() + 1);
    inFlight = 1;
  }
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
    removeReplacementInFlight();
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
    inFlight = 0;
    return !kept || syncDirectoryOf(r.name);
  }
  if (written && closed) error = errno;
  removeReplacementInFlight();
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
  if (!inFlight) return;
  const int savedErrno = errno;
  unlink(inFlightName);
  inFlight = 0;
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

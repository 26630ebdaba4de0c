#include "common/advice.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// JOURNAL_STREAM is "DEVICE:INODE", both decimal, of the stream systemd
// connected the service's output to.
bool isJournalStream(int fd) {
  const char* stream = std::getenv("JOURNAL_STREAM");
  struct stat info;
  if (stream == nullptr || ::fstat(fd, &info) != 0) return false;
  unsigned long long device = 0, inode = 0;
  char rest = 0;
  if (std::sscanf(stream, "%llu:%llu%c", &device, &inode, &rest) != 2) return false;
  return device == static_cast<unsigned long long>(info.st_dev) && inode == static_cast<unsigned long long>(info.st_ino);
}

}  // namespace

bool adviceWanted(int fd) {
  const char* setting = std::getenv("HUEPILOT_ADVICE");
  if (setting != nullptr && std::strcmp(setting, "1") == 0) return true;
  if (setting != nullptr && std::strcmp(setting, "0") == 0) return false;
  return ::isatty(fd) == 1 || isJournalStream(fd);
}

void printAdvice(std::ostream& err, const char* program, const std::string& text) {
  if (adviceWanted(STDERR_FILENO)) err << program << ": advice: " << text << std::endl;
}

void printWarning(std::ostream& err, const char* program, const std::string& text) {
  if (adviceWanted(STDERR_FILENO)) err << program << ": warning: " << text << std::endl;
}

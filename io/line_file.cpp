#include "io/line_file.h"

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace {

// The file systems whose files are the kernel's interfaces: what is written
// to them is an order to the kernel, or fails, and is never kept. The
// magic numbers are 32-bit: compared as such, since f_type is a 32-bit
// signed word on armhf and a long on 64-bit boards.
bool isKernelFileSystem(std::uint32_t type) {
  switch (type) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case BPF_FS_MAGIC:
    case EFIVARFS_MAGIC:
    case PSTOREFS_MAGIC:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string lineFileRefusal(int fd) {
  struct stat info;
  if (fstat(fd, &info) != 0) return "cannot be examined";
  if (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode)) return "";
  if (!S_ISREG(info.st_mode)) return "not a regular file, a FIFO or a character device";
  struct statfs system;
  if (fstatfs(fd, &system) == 0 && isKernelFileSystem(static_cast<std::uint32_t>(system.f_type))) {
    return "a file of the kernel's own (/proc, /sys), which keeps no lines";
  }
  return "";
}

int writeWholeLine(int fd, bool regular, const std::string& line) {
  const off_t start = regular ? lseek(fd, 0, SEEK_CUR) : -1;
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    const int error = n < 0 ? errno : ENOSPC;  // a write that takes nothing and says nothing: no room
    if (done > 0 && start >= 0 && ftruncate(fd, start) == 0) lseek(fd, start, SEEK_SET);
    return error;
  }
  return 0;
}

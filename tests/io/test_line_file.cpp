// Files that take lines: which descriptors may be one, and lines that a
// full file leaves whole.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "io/line_file.h"
#include "support/file_contents.h"
#include "support/temp_dir.h"

namespace {

TEST(LineFile, ThePlacesForLinesAndThoseRefused) {
  TempDir dir;
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    int flags;
    bool taken;
  };
  const std::vector<Case> cases = {
      {dir.file("lines.jsonl"), O_WRONLY | O_CREAT, true},
      {fifo, O_RDWR, true},  // read and write: no wait for a reader
      {"/dev/null", O_WRONLY, true},
      {"/dev/full", O_WRONLY, true},  // takes writes, and fails them: the writer says so
      {"/proc/version", O_WRONLY, false},
      {"/sys/kernel/mm/transparent_hugepage/enabled", O_WRONLY, false},
      {dir.path, O_RDONLY, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const int fd = open(c.path.c_str(), c.flags | O_CLOEXEC, 0644);
    if (fd < 0) {
      EXPECT_FALSE(c.taken) << "cannot open: " << std::strerror(errno);
      continue;  // not root: the kernel's files do not open for writing at all
    }
    EXPECT_EQ(lineFileRefusal(fd).empty(), c.taken) << lineFileRefusal(fd);
    close(fd);
  }
}

TEST(LineFile, AFailingDeviceGivesItsError) {
  const int fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(writeWholeLine(fd, false, "{\"frame\": 7}\n"), ENOSPC);
  close(fd);
}

// Under a file-size limit of 100 bytes (SIGXFSZ ignored, as huepilot has it),
// the second 60-byte line cannot go whole: it is cut back off the file.
TEST(LineFile, ALineTheFileCannotTakeWholeIsCutBack) {
  TempDir dir;
  const std::string path = dir.file("lines.jsonl");
  const std::string line = std::string(59, 'x') + "\n";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit = {100, RLIM_INFINITY};
    setrlimit(RLIMIT_FSIZE, &limit);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || writeWholeLine(fd, true, line) != 0) _exit(100);
    const int error = writeWholeLine(fd, true, line);
    // The next line starts where the cut one began.
    const rlimit none = {RLIM_INFINITY, RLIM_INFINITY};
    setrlimit(RLIMIT_FSIZE, &none);
    if (writeWholeLine(fd, true, "end\n") != 0) _exit(101);
    _exit(error);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), EFBIG);
  EXPECT_EQ(readFile(path), line + "end\n");
}

}  // namespace

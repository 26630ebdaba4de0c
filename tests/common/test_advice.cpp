// Where advice goes: a terminal and the service's journal stream take it, a
// pipe does not; HUEPILOT_ADVICE=1 and =0 decide whatever the descriptor.
#include <gtest/gtest.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "common/advice.h"

namespace {

// Checks how adviceWanted weighs the environment against the kind of descriptor it is given.
// Descriptors owns a pipe and a pseudo-terminal for the length of the test, and streamOf names a
// descriptor by device and inode, which lets the pipe pose as the journal stream. The environment
// belongs to the whole process, so the test clears both variables before its first check and again
// when done with them.
struct Descriptors {
  int pipeEnds[2] = {-1, -1};
  int master = -1, terminal = -1;
  Descriptors() {
    if (::pipe(pipeEnds) != 0) pipeEnds[0] = pipeEnds[1] = -1;
    if (::openpty(&master, &terminal, nullptr, nullptr, nullptr) != 0) master = terminal = -1;
  }
  ~Descriptors() {
    for (int fd : {pipeEnds[0], pipeEnds[1], master, terminal}) {
      if (fd >= 0) ::close(fd);
    }
  }
};

// "DEVICE:INODE" of fd, as systemd writes JOURNAL_STREAM.
std::string streamOf(int fd) {
  struct stat info;
  // An empty result would equal the "no stream" case in the table below.
  if (::fstat(fd, &info) != 0) return "";
  return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
}

TEST(Advice, GoesToATerminalOrTheJournalStreamAndNotToAPipe) {
  Descriptors fds;
  ASSERT_GE(fds.pipeEnds[1], 0);
  ASSERT_GE(fds.terminal, 0);
  const int pipeEnd = fds.pipeEnds[1];
  ::unsetenv("HUEPILOT_ADVICE");
  ::unsetenv("JOURNAL_STREAM");
  EXPECT_FALSE(adviceWanted(pipeEnd));
  EXPECT_TRUE(adviceWanted(fds.terminal));

  // The pair must match whole: the pipe's own passes, the same text with "x" appended does not.
  const struct {
    std::string journal;
    bool wanted;
  } journals[] = {
      {streamOf(pipeEnd), true},
      {streamOf(fds.master), false},  // another stream
      {streamOf(pipeEnd) + "x", false},
      {"", false},
      {"12", false},
  };
  for (const auto& c : journals) {
    SCOPED_TRACE("JOURNAL_STREAM=" + c.journal);
    ::setenv("JOURNAL_STREAM", c.journal.c_str(), 1);
    EXPECT_EQ(adviceWanted(pipeEnd), c.wanted);
  }
  ::unsetenv("JOURNAL_STREAM");

  ::setenv("HUEPILOT_ADVICE", "1", 1);
  EXPECT_TRUE(adviceWanted(pipeEnd));
  ::setenv("HUEPILOT_ADVICE", "0", 1);
  EXPECT_FALSE(adviceWanted(fds.terminal));
  ::setenv("HUEPILOT_ADVICE", "yes", 1);  // neither: the descriptor decides
  EXPECT_FALSE(adviceWanted(pipeEnd));
  EXPECT_TRUE(adviceWanted(fds.terminal));
  ::unsetenv("HUEPILOT_ADVICE");
}

}  // namespace

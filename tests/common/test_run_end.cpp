// The run's end: steps run once, the newest first, each at the place among
// the process's other exit handlers its registration had (a library set up
// after a step ends before it). Seen in a forked child, whose exit() runs
// them, through a pipe.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/run_end.h"

namespace {

int pipeIn = -1;

void note(const char* text) {
  const ssize_t ignored = write(pipeIn, text, 1);
  (void)ignored;
}
void plainA() { note("A"); }
void plainC() { note("C"); }

// Runs body in a child that then exits with status 0; what it noted.
std::string notedByChild(void (*body)()) {
  int ends[2];
  if (pipe(ends) != 0) return "no pipe";
  const pid_t child = fork();
  if (child == 0) {
    close(ends[0]);
    pipeIn = ends[1];
    body();
    std::exit(0);
  }
  close(ends[1]);
  std::string noted;
  char byte;
  while (read(ends[0], &byte, 1) == 1) noted += byte;
  close(ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? noted : "child failed: " + noted;
}

TEST(RunEnd, StepsRunNewestFirstInTheirPlacesAmongOtherExitHandlers) {
  EXPECT_EQ(notedByChild([] {
              std::atexit(plainA);
              atRunEnd([] { note("B"); });
              std::atexit(plainC);
              atRunEnd([] { note("D"); });
            }),
            "DCBA");
}

}  // namespace

// Standard error's lines through a writer that never waits for its reader:
// on a pipe whose reader reads, every line at once and in order among
// direct writes; on a pipe whose reader stalled, no call waits, the lines
// beyond the queue's capacity are dropped and counted, and those queued
// arrive in order, then the line that says how many were dropped.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/error_lines.h"

namespace {

struct Pipe {
  int read = -1, write = -1;
  Pipe() {
    int ends[2];
    if (pipe(ends) == 0) {
      read = ends[0];
      write = ends[1];
    }
  }
  ~Pipe() {
    close(read);
    close(write);
  }
  // What the reader finds now, without waiting.
  std::string available() {
    const int flags = fcntl(read, F_GETFL);
    fcntl(read, F_SETFL, flags | O_NONBLOCK);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(read, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    fcntl(read, F_SETFL, flags);
    return text;
  }
  // Fills the pipe until it takes no more (a reader that stopped reading);
  // returns how many bytes it took.
  std::size_t fill() {
    const int flags = fcntl(write, F_GETFL);
    fcntl(write, F_SETFL, flags | O_NONBLOCK);
    std::size_t filled = 0;
    const std::string block(4096, '#');
    for (std::size_t chunk : {block.size(), std::size_t(1)}) {
      ssize_t n;
      while ((n = ::write(write, block.data(), chunk)) > 0) filled += static_cast<std::size_t>(n);
    }
    fcntl(write, F_SETFL, flags);
    return filled;
  }
};

TEST(ErrorLines, AReadPipeGetsEveryLineAtOnceAndInOrderAmongDirectWrites) {
  Pipe pipe;
  // A writer lives until the process ends (its thread may be in a write
  // that never returns): kept in a static, where the leak checker sees it.
  static ErrorLines* const writer = openErrorLines(pipe.write, 4, "huepilot");
  ErrorLines& lines = *writer;
  writeErrorLine(lines, "stats: 25 frames");
  ASSERT_EQ(::write(pipe.write, "frame not grabbed properly\n", 27), 27);
  writeErrorLine(lines, "stats: 3 frames");
  EXPECT_EQ(pipe.available(), "stats: 25 frames\nframe not grabbed properly\nstats: 3 frames\n");
  EXPECT_EQ(droppedErrorLines(lines), 0);
}

TEST(ErrorLines, AStalledReaderHoldsUpNoCallAndLearnsWhatWasDropped) {
  Pipe pipe;
  const std::size_t filler = pipe.fill();
  const std::size_t capacity = 8;
  const int written = 1000;
  static ErrorLines* const writer = openErrorLines(pipe.write, capacity, "huepilot");
  ErrorLines& lines = *writer;
  // On a thread, so that a call that waits for the reader shows as a test
  // that fails rather than one that hangs.
  std::future<void> calls = std::async(std::launch::async, [&] {
    for (int k = 0; k < written; ++k) writeErrorLine(lines, "line " + std::to_string(k));
  });
  ASSERT_EQ(calls.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "a call waited for the reader";
  // The thread may hold one line in its write besides the queue's.
  const long dropped = droppedErrorLines(lines);
  EXPECT_TRUE(dropped == written - static_cast<long>(capacity) || dropped == written - static_cast<long>(capacity) - 1)
      << dropped;

  // The reader reads again: the filler, the lines kept in order, then the count.
  std::string received;
  while (!flushErrorLines(lines, 0.01)) received += pipe.available();
  received += pipe.available();
  ASSERT_GE(received.size(), filler);
  EXPECT_EQ(received.substr(0, filler), std::string(filler, '#'));
  // The first lines fill the queue; which later one finds room once the
  // thread takes its first depends on when the thread starts: those kept
  // are in the order given.
  std::vector<std::string> kept;
  std::size_t at = filler;
  for (std::size_t end; (end = received.find('\n', at)) != std::string::npos; at = end + 1) {
    kept.push_back(received.substr(at, end - at));
  }
  ASSERT_EQ(kept.size(), static_cast<std::size_t>(written - dropped) + 1) << received.substr(filler);
  for (std::size_t k = 0; k < capacity; ++k) EXPECT_EQ(kept[k], "line " + std::to_string(k));
  for (std::size_t k = capacity; k + 1 < kept.size(); ++k) {
    EXPECT_EQ(kept[k].rfind("line ", 0), 0u);
    EXPECT_GT(std::stol(kept[k].substr(5)), std::stol(kept[k - 1].substr(5)));
  }
  EXPECT_EQ(kept.back(),
            "huepilot: " + std::to_string(dropped) + " lines of standard error were dropped while it was not read");
  EXPECT_EQ(at, received.size()) << "a line without its end";

  // Read again, the writer writes at once again.
  writeErrorLine(lines, "stats: 1 frames");
  EXPECT_EQ(pipe.available(), "stats: 1 frames\n");
}

}  // namespace

#include "common/error_lines.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <streambuf>
#include <thread>

#include "common/signals.h"

// The writer's state; its thread runs for the rest of the process.
struct ErrorLines {
  int fd = -1;
  std::size_t capacity = 0;
  std::string program;
  std::mutex mutex;  // guards what follows
  std::condition_variable queued;
  std::condition_variable drained;
  std::deque<std::string> waiting;  // each with its newline
  bool busy = false;                // the thread is writing a line taken off the queue
  bool threadStarted = false;
  long dropped = 0;
  long droppedUnsaid = 0;  // dropped since the last line that said so
};

namespace {

// Lines up to this long are written at once when the descriptor can take a
// write: a pipe then has a free page, and takes up to 4096 bytes whole.
const std::size_t longestDirectLine = 1024;

// Whether a write to fd now would not wait: it takes bytes, or fails at
// once (a closed reader, a closed descriptor).
bool takesWriteNow(int fd) {
  pollfd ready = {fd, POLLOUT, 0};
  return poll(&ready, 1, 0) == 1 && (ready.revents & (POLLOUT | POLLERR | POLLHUP | POLLNVAL)) != 0;
}

// All of text, waiting for fd when it must (also when the descriptor was
// left non-blocking by whoever handed it over); stops at a failure.
void writeWhole(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd ready = {fd, POLLOUT, 0};
      poll(&ready, 1, -1);
      continue;
    }
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void writeQueuedLines(ErrorLines& lines) {
  std::unique_lock<std::mutex> lock(lines.mutex);
  for (;;) {
    lines.queued.wait(lock, [&] { return !lines.waiting.empty(); });
    const std::string line = std::move(lines.waiting.front());
    lines.waiting.pop_front();
    lines.busy = true;
    lock.unlock();
    writeWhole(lines.fd, line);
    lock.lock();
    lines.busy = false;
    if (lines.waiting.empty() && lines.droppedUnsaid > 0) {
      lines.waiting.push_back(lines.program + ": " + std::to_string(lines.droppedUnsaid) +
                              " lines of standard error were dropped while it was not read\n");
      lines.droppedUnsaid = 0;
    }
    if (lines.waiting.empty()) lines.drained.notify_all();
  }
}

// Collects a line's characters and hands the line over at its newline.
struct LineBuffer : std::streambuf {
  std::string line;
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    if (traits_type::to_char_type(c) == '\n') {
      writeErrorLine(standardErrorLines(), line);
      line.clear();
    } else {
      line += traits_type::to_char_type(c);
    }
    return c;
  }
};

// The writer's thread. Memory running out (the dropped lines' note, a
// line's copy) must not end the process from here: the thread says so
// with a line of fixed text and goes on.
void writeQueued(ErrorLines& lines) {
  for (;;) {
    try {
      writeQueuedLines(lines);
    } catch (const std::exception&) {
      {
        std::lock_guard<std::mutex> lock(lines.mutex);
        lines.busy = false;
      }
      static const char note[] = "standard error: a line was lost: out of memory\n";
      const ssize_t ignored = ::write(lines.fd, note, sizeof note - 1);
      (void)ignored;
    }
  }
}

// Queues text behind what waits; the thread starts with the first line.
void queueLine(ErrorLines& lines, std::string text) {
  lines.waiting.push_back(std::move(text));
  if (!lines.threadStarted) {
    lines.threadStarted = true;
    startWithSignalsBlocked([&lines] { std::thread(writeQueued, std::ref(lines)).detach(); });
  }
  lines.queued.notify_one();
}

}  // namespace

ErrorLines* openErrorLines(int fd, std::size_t capacity, const std::string& program) {
  ErrorLines* lines = new ErrorLines;
  lines->fd = fd;
  lines->capacity = capacity;
  lines->program = program;
  return lines;
}

void writeErrorLine(ErrorLines& lines, const std::string& line) {
  std::string text = line + "\n";
  std::lock_guard<std::mutex> lock(lines.mutex);
  if (lines.waiting.empty() && !lines.busy && text.size() <= longestDirectLine && takesWriteNow(lines.fd)) {
    const ssize_t n = ::write(lines.fd, text.data(), text.size());
    if (static_cast<std::size_t>(n) == text.size()) return;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return;  // no reader, no descriptor
    if (n > 0) text.erase(0, static_cast<std::size_t>(n));  // the rest goes first, from the thread
    queueLine(lines, std::move(text));
    return;
  }
  if (lines.waiting.size() >= lines.capacity) {
    ++lines.dropped;
    ++lines.droppedUnsaid;
    return;
  }
  queueLine(lines, std::move(text));
}

long droppedErrorLines(ErrorLines& lines) {
  std::lock_guard<std::mutex> lock(lines.mutex);
  return lines.dropped;
}

bool flushErrorLines(ErrorLines& lines, double seconds) {
  std::unique_lock<std::mutex> lock(lines.mutex);
  return lines.drained.wait_for(lock, std::chrono::duration<double>(seconds),
                                [&] { return lines.waiting.empty() && !lines.busy; });
}

ErrorLines& standardErrorLines() {
  static ErrorLines* const lines = openErrorLines(STDERR_FILENO, errorLinesCapacity, "huepilot");
  return *lines;
}

std::ostream& errorLineStream() {
  thread_local LineBuffer buffer;
  thread_local std::ostream stream(&buffer);
  return stream;
}

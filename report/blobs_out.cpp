#include "report/blobs_out.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "frame/frame_json.h"

namespace {

struct BlobsOut {
  std::string path;
  bool fifo = false;
  int fd = -1;  // the writer's; -1 while a FIFO waits for its reader
  std::atomic<bool> open{false};
  std::mutex lock;
  std::condition_variable ready;
  std::deque<FrameOutcome> waiting;
  std::atomic<int> unwritten{0};  // lines handed over and not yet written
};

// Lives until the process ends: the writer thread may still be in a write.
BlobsOut* out = nullptr;

// The whole line, or false when the descriptor failed.
bool writeWhole(int fd, const std::string& line) {
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void writeLine(BlobsOut& o, const FrameOutcome& outcome) {
  // Blocks until a reader opens the FIFO; meanwhile the loop drops lines.
  while (o.fd < 0 && o.fifo) {
    o.fd = ::open(o.path.c_str(), O_WRONLY | O_CLOEXEC);
    if (o.fd < 0 && errno != EINTR) return;
    o.open = o.fd >= 0;
  }
  if (!writeWhole(o.fd, frameTargetsJson(outcome) + "\n") && o.fifo) {
    o.open = false;
    ::close(o.fd);  // the reader went away: the next line waits for another
    o.fd = -1;
  }
}

void writeLines(BlobsOut& o) {
  for (;;) {
    FrameOutcome next;
    {
      std::unique_lock<std::mutex> held(o.lock);
      o.ready.wait(held, [&o] { return !o.waiting.empty(); });
      next = std::move(o.waiting.front());
      o.waiting.pop_front();
    }
    writeLine(o, next);
    --o.unwritten;
  }
}

void handOver(const FrameOutcome& outcome) {
  BlobsOut& o = *out;
  if (o.unwritten.load() >= blobsOutBacklog) return;  // the writer is behind: this line is dropped
  FrameOutcome copy;
  copy.cameraFrame = outcome.cameraFrame;
  copy.startTime = outcome.startTime;
  copy.targets = outcome.targets;
  copy.steerId = outcome.steerId;
  copy.command = outcome.command;
  ++o.unwritten;
  {
    std::lock_guard<std::mutex> held(o.lock);
    o.waiting.push_back(std::move(copy));
  }
  o.ready.notify_one();
}

// At exit: up to half a second for the lines still waiting while the path
// is open, without a lock, since exit may come from a signal's handling.
void drainAtExit() {
  for (int k = 0; k < 100 && out->open.load() && out->unwritten.load() > 0; ++k) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

bool startBlobsOut(const std::string& path, FrameConsumers& consumers, std::string& problem) {
  BlobsOut* o = new BlobsOut;
  o->path = path;
  struct stat info;
  o->fifo = ::stat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
  if (!o->fifo) {
    o->fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    o->open = o->fd >= 0;
    if (o->fd < 0) {
      problem = "--blobs-out: cannot open " + path + ": " + std::strerror(errno);
      delete o;
      return false;
    }
  }
  out = o;
  std::thread(writeLines, std::ref(*o)).detach();
  std::atexit(drainAtExit);
  addFrameConsumer(consumers, handOver);
  return true;
}

#include "outputs/json_lines/blobs_out.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "outputs/handover_queue.h"
#include "outputs/json_lines/frame_json.h"

namespace {

struct BlobsOut {
  std::string path;
  bool fifo = false;
  int fd = -1;  // the writer's; -1 while a FIFO waits for its reader
  std::atomic<bool> open{false};
  HandoverQueue<FrameOutcome> waiting;  // its unfinished count: lines handed over and not yet written
};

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
  FrameOutcome next;
  while (takeOneQueued(o.waiting, next)) {
    writeLine(o, next);
    doneWithItem(o.waiting);
  }
}

void handOver(BlobsOut& o, const FrameOutcome& outcome) {
  if (o.waiting.unfinished.load() >= blobsOutBacklog) return;  // the writer is behind: this line is dropped
  FrameOutcome copy;
  copy.cameraFrame = outcome.cameraFrame;
  copy.startTime = outcome.startTime;
  copy.targets = outcome.targets;
  copy.steerId = outcome.steerId;
  copy.command = outcome.command;
  pushUnlessFull(o.waiting, std::move(copy));
}

// At the run's end: up to half a second for the lines still waiting while
// the path is open.
void drain(BlobsOut& o) {
  for (int k = 0; k < 100 && o.open.load() && o.waiting.unfinished.load() > 0; ++k) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

bool startBlobsOut(const JsonLinesSettings& settings, Output& output, std::string& problem) {
  const std::string& path = settings.path;
  // Lives until the process ends: the writer thread may still be in a write.
  BlobsOut* o = new BlobsOut;
  o->path = path;
  o->waiting.capacity = blobsOutBacklog;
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
  std::thread(writeLines, std::ref(*o)).detach();
  output.take = [o](const FrameOutcome& outcome) { handOver(*o, outcome); };
  output.finish = [o] { drain(*o); };
  return true;
}

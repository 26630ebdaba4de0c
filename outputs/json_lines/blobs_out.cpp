#include "outputs/json_lines/blobs_out.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <string>
#include <thread>

#include "io/line_file.h"
#include "outputs/handover_queue.h"
#include "outputs/json_lines/frame_json.h"
#include "outputs/report_line.h"

namespace {

struct BlobsOut {
  std::string path;
  bool fifo = false;
  bool regular = false;  // a regular file: a line it cannot take whole is cut back off it
  bool failing = false;  // writing failed, and no line went whole since (the writer's)
  ReportRate failedLines;  // lines that could not be made (the writer's)
  int fd = -1;  // the writer's; -1 while a FIFO waits for its reader
  std::atomic<bool> open{false};
  HandoverQueue<FrameOutcome> waiting;  // its unfinished count: lines handed over and not yet written
};

void reportLine(const std::string& text) { reportOutputLine("--blobs-out: " + text); }

// A failing target is said once, and once more when it takes lines again.
void noteWriting(BlobsOut& o, int error) {
  if (error != 0 && !o.failing) {
    o.failing = true;
    reportLine("writing to " + o.path + " fails: " + std::strerror(error) +
               "; its lines are dropped until it takes them again");
  } else if (error == 0 && o.failing) {
    o.failing = false;
    reportLine("writing to " + o.path + " works again");
  }
}

void writeLine(BlobsOut& o, const FrameOutcome& outcome) {
  // Blocks until a reader opens the FIFO; meanwhile the loop drops lines.
  while (o.fd < 0 && o.fifo) {
    o.fd = ::open(o.path.c_str(), O_WRONLY | O_CLOEXEC);
    if (o.fd < 0 && errno != EINTR) return;
    o.open = o.fd >= 0;
  }
  const int error = writeWholeLine(o.fd, o.regular, frameTargetsJson(outcome) + "\n");
  if (error == EPIPE && o.fifo) {
    o.open = false;
    ::close(o.fd);  // the reader went away: the next line waits for another
    o.fd = -1;
    return;
  }
  noteWriting(o, error);
}

// The writer's thread. A line that cannot be made (memory running out)
// is dropped with one line, and the thread goes on: no exception may end
// the process from here.
void writeLines(BlobsOut& o) {
  FrameOutcome next;
  while (takeOneQueued(o.waiting, next)) {
    try {
      writeLine(o, next);
    } catch (const std::exception& failure) {
      reportOutputLine(o.failedLines, std::string("--blobs-out: a line was dropped: ") + failure.what());
    }
    doneWithItem(o.waiting);
  }
}

void handOver(BlobsOut& o, const FrameOutcome& outcome) {
  if (o.waiting.unfinished.load() >= blobsOutBacklog) return;  // the writer is behind: this line is dropped
  FrameOutcome copy;
  copy.cameraFrame = outcome.cameraFrame;
  copy.startTime = outcome.startTime;
  copy.captureTime = outcome.captureTime;  // the line's time with the geometry
  copy.measured = outcome.measured;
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

// Opens a target that is no FIFO: what it is decides before a regular
// file is emptied, so that the kernel's own files are refused untouched.
bool openTarget(BlobsOut& o, std::string& problem) {
  o.fd = ::open(o.path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (o.fd < 0) {
    problem = "--blobs-out: cannot open " + o.path + ": " + std::strerror(errno);
    return false;
  }
  const std::string refusal = lineFileRefusal(o.fd);
  if (!refusal.empty()) {
    problem = "--blobs-out: " + o.path + " is no place for lines: " + refusal;
    ::close(o.fd);
    return false;
  }
  struct stat info;
  o.regular = fstat(o.fd, &info) == 0 && S_ISREG(info.st_mode);
  if (o.regular && ftruncate(o.fd, 0) != 0) {
    problem = "--blobs-out: cannot empty " + o.path + ": " + std::strerror(errno);
    ::close(o.fd);
    return false;
  }
  o.open = true;
  return true;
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
  if (!o->fifo && !openTarget(*o, problem)) {
    delete o;
    return false;
  }
  std::thread(writeLines, std::ref(*o)).detach();
  output.take = [o](const FrameOutcome& outcome) { handOver(*o, outcome); };
  output.finish = [o] { drain(*o); };
  return true;
}

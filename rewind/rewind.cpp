#include "rewind/rewind.h"

#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "common/clock.h"
#include "common/signals.h"
#include "rewind/rewind_buffer.h"
#include "rewind/rewind_folder.h"

namespace {

// The hand-over slot between the loop and the recorder.
enum SlotState { slotEmpty, slotFilling, slotFull };

static_assert(ATOMIC_INT_LOCK_FREE == 2 && ATOMIC_BOOL_LOCK_FREE == 2,
              "the signal paths need lock-free atomics");

struct Rewind {
  // Written by the loop while the slot is filling, read by the recorder
  // once it is full.
  std::atomic<int> slot{slotEmpty};
  cv::Mat slotImage;
  RewindFrame slotFrame;
  sem_t slotFull;

  std::mutex bufferLock;  // between the recorder and the saver only
  RewindBuffer buffer;

  sem_t saveAsked;
  std::atomic<bool> saveBusy{false};  // a save asked for or running
  std::atomic<int> savesDone{0};
  RewindSaveSettings save;
  int keptSaves = 0;
  bool saveOnExit = false;
};

// Made once before the threads start and never freed: the threads run until
// the process ends, and the exit paths still use it.
Rewind* recording = NULL;

// One line on standard error straight through write(2): the saver and the
// signal paths must not wait for a stream lock the loop may hold.
void reportLine(const std::string& line) {
  const std::string text = line + "\n";
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void waitFor(sem_t* semaphore) {
  while (sem_wait(semaphore) != 0 && errno == EINTR) {
  }
}

// Memory ran out before --rewind-memory's bound (a board with less, an
// address-space limit, or too little of it left): the frame is left out and
// the bound comes down, so the newest seconds go on being kept. Never the
// process's end: this thread is no part of the driving.
void lowerBoundAfterMemoryRanOut() {
  std::size_t bound;
  {
    std::lock_guard<std::mutex> hold(recording->bufferLock);
    lowerRewindLimit(recording->buffer);
    bound = recording->buffer.byteLimit;
  }
  char text[128];  // no allocation: memory is short
  const int length = std::snprintf(text, sizeof text, "rewind: memory ran out; keeping at most %.1f MB from now on\n",
                                   bound / 1e6);
  const ssize_t ignored = write(STDERR_FILENO, text, static_cast<std::size_t>(std::max(length, 0)));
  (void)ignored;
}

// The address space left under RLIMIT_AS (which the process's size,
// /proc/self/statm's first figure, counts against), SIZE_MAX without a
// limit or when the size cannot be read. Read anew for every frame: a limit
// may be set from outside while the program runs (prlimit). No allocation.
std::size_t addressSpaceLeft() {
  rlimit limit;
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  const int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return SIZE_MAX;
  char text[64];
  const ssize_t length = read(fd, text, sizeof text - 1);
  close(fd);
  if (length <= 0) return SIZE_MAX;
  text[length] = '\0';
  char* end = nullptr;
  const unsigned long long pages = std::strtoull(text, &end, 10);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (end == text || pageSize <= 0) return SIZE_MAX;
  const unsigned long long used = pages * static_cast<unsigned long long>(pageSize);
  return used >= limit.rlim_cur ? 0 : static_cast<std::size_t>(std::min<unsigned long long>(limit.rlim_cur - used, SIZE_MAX));
}

void recordSlotFrame() {
  const std::size_t left = addressSpaceLeft();
  bool mayGrow;
  {
    std::lock_guard<std::mutex> hold(recording->bufferLock);
    mayGrow = rewindMayGrow(recording->buffer, left);
  }
  // Near the limit the recording gives way before anything else must.
  if (!mayGrow) return lowerBoundAfterMemoryRanOut();
  std::shared_ptr<RewindFrame> frame = std::make_shared<RewindFrame>(recording->slotFrame);
  if (encodeRewindFrame(recording->slotImage, frame->png)) {
    std::lock_guard<std::mutex> hold(recording->bufferLock);
    keepRewindFrame(recording->buffer, std::move(frame));
  }
}

void recorderLoop() {
  for (;;) {
    waitFor(&recording->slotFull);
    try {
      recordSlotFrame();
    } catch (const std::bad_alloc&) {
      lowerBoundAfterMemoryRanOut();
    }
    // Emptied once the frame is in the memory, so that the way out, which
    // waits for an empty slot, saves it.
    recording->slot.store(slotEmpty);
  }
}

void letWrittenFrameGo(void* hold, std::size_t k) { letSavedFrameGo(*static_cast<RewindSaveHold*>(hold), k); }

// One save of the frames kept: each frame goes once written, so that the
// recording goes on within its bound; the oldest saves beyond the kept
// number go after it.
void saveOnce() {
  RewindSaveHold hold{&recording->buffer, &recording->bufferLock, {}};
  holdForSave(hold);
  const std::size_t count = hold.frames.size();
  const double seconds = count == 0 ? 0 : hold.frames.back()->time - hold.frames.front()->time;
  RewindSaveSettings settings = recording->save;
  settings.frameWritten = letWrittenFrameGo;
  settings.context = &hold;
  std::string folder, problem;
  bool saved = false;
  try {
    saved = saveRewindFolder(hold.frames, settings, std::time(NULL), folder, problem);
  } catch (const std::bad_alloc&) {
    problem = "rewind: not saved: memory ran out";  // the memory's own bound comes down in the recorder
  }
  endSaveHold(hold);
  if (!saved) return reportLine(problem);
  char secondsText[32];
  std::snprintf(secondsText, sizeof secondsText, "%.1f", seconds);
  reportLine("rewind: saved " + std::to_string(count) + " frames (" + secondsText + " s) in " + folder);
  for (const std::string& removed : removeOldRewindSaves(recording->save.dir, recording->keptSaves)) {
    reportLine("rewind: removed the oldest save " + removed + " (keeping " + std::to_string(recording->keptSaves) +
               ")");
  }
}

void saverLoop() {
  for (;;) {
    waitFor(&recording->saveAsked);
    saveOnce();
    recording->savesDone.fetch_add(1);
    recording->saveBusy.store(false);
  }
}

void onSaveSignal(int) {
  const int savedErrno = errno;
  requestRewindSave();
  errno = savedErrno;
}

// Sleeps in steps of 10 ms until done() or about limitMs have passed;
// async-signal-safe. Returns whether done() held (it is asked once a step,
// so it may change the state it tests).
template <typename Done>
bool waitUntil(Done done, int limitMs) {
  const timespec step = {0, 10 * 1000 * 1000};
  for (int waited = 0; waited <= limitMs; waited += 10) {
    if (done()) return true;
    nanosleep(&step, NULL);
  }
  return false;
}

// The milliseconds left of the way out's wait that began at start.
int msLeft(double start) {
  const double left = rewindExitWaitSeconds - (monotonicSeconds() - start);
  return left > 0 ? static_cast<int>(left * 1000) : 0;
}

// The way out: a save in progress is finished, and with --rewind-on-exit
// one more is made of everything kept, the frame being compressed included;
// all of it within rewindExitWaitSeconds.
void finishOnExit() {
  static volatile sig_atomic_t started = 0;
  if (recording == NULL || started) return;
  started = 1;
  const int savedErrno = errno;
  const double start = monotonicSeconds();
  if (!recording->saveOnExit) {
    waitUntil([] { return !recording->saveBusy.load(); }, msLeft(start));
  } else {
    waitUntil([] { return recording->slot.load() == slotEmpty; }, std::min(2000, msLeft(start)));
    if (waitUntil([] { return !recording->saveBusy.exchange(true); }, msLeft(start))) {
      const int target = recording->savesDone.load() + 1;
      sem_post(&recording->saveAsked);
      waitUntil([target] { return recording->savesDone.load() >= target; }, msLeft(start));
    }
  }
  errno = savedErrno;
}

void* runRecorder(void*) {
  recorderLoop();
  return NULL;
}

void* runSaver(void*) {
  saverLoop();
  return NULL;
}

// Starts a detached thread with every signal blocked: the loop's thread
// takes the exit signals, and a file-size limit makes the saver's write
// fail (as a full disk does) instead of killing the process. Returns the
// error number, 0 when started.
int startQuietThread(void* (*body)(void*)) {
  int error = 0;
  startWithSignalsBlocked([&] {
    pthread_t thread;
    error = pthread_create(&thread, NULL, body, NULL);
    if (error == 0) pthread_detach(thread);
  });
  return error;
}

}  // namespace

void startRewind(const RewindSettings& settings, FrameConsumers& consumers) {
  if (settings.seconds <= 0 || recording != NULL) return;
  recording = new Rewind();
  recording->buffer.seconds = settings.seconds;
  recording->buffer.byteLimit = static_cast<std::size_t>(settings.megabytes) * 1000 * 1000;
  recording->save = rewindSaveSettings(settings.directory, settings.replayOptions);
  recording->saveOnExit = settings.saveOnExit;
  recording->keptSaves = settings.keptSaves;
  sem_init(&recording->slotFull, 0, 0);
  sem_init(&recording->saveAsked, 0, 0);
  removeStaleRewindSaves(settings.directory);
  int error = startQuietThread(runRecorder);
  if (error == 0) error = startQuietThread(runSaver);
  if (error != 0) {
    reportLine(std::string("rewind: not recording: cannot start a thread: ") + std::strerror(error));
    recording = NULL;  // a recorder already started waits for ever
    return;
  }
  // Any thread may take the signal, the image library's included: the
  // handler only posts the request.
  struct sigaction action = {};
  action.sa_handler = onSaveSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGUSR1, &action, NULL);
  addFrameConsumer(consumers, keepForRewind);
}

void (*rewindExitWork())() { return recording != NULL ? finishOnExit : NULL; }

void keepForRewind(const FrameOutcome& outcome) {
  if (recording == NULL) return;
  int expected = slotEmpty;
  if (!recording->slot.compare_exchange_strong(expected, slotFilling)) return;  // busy: left out
  RewindFrame& meta = recording->slotFrame;
  meta.number = outcome.processedFrame;
  meta.time = outcome.endTime;
  meta.window = outcome.pipeline->window;
  meta.minArea = outcome.pipeline->minArea;
  meta.maxArea = outcome.pipeline->maxArea;
  meta.region = outcome.pipeline->region;
  meta.command = outcome.command;
  meta.whole = outcome.sentWhole;
  outcome.frame->copyTo(recording->slotImage);  // the one copy; the allocation is reused
  recording->slot.store(slotFull);
  sem_post(&recording->slotFull);
}

bool requestRewindSave() {
  if (recording == NULL) return false;
  if (recording->saveBusy.exchange(true)) {
    static const char busy[] = "rewind: a save is already running; this one is not started\n";
    const ssize_t ignored = write(STDERR_FILENO, busy, sizeof busy - 1);
    (void)ignored;
    return false;
  }
  sem_post(&recording->saveAsked);
  return true;
}

#include "drive_line/exit_handling.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>

#include "common/run_end.h"
#include "common/signals.h"
#include "io/atomic_file.h"
#include "drive_line/drive_link.h"

namespace {

volatile sig_atomic_t stopOnExitSet = 0;
void (*lastWorkOnExit)() = NULL;
pthread_t mainThread;

// The way out of the line: the stop command with --stop-on-exit, else just
// the rest of a command the line took in part, so the run never ends on a
// cut command. Async-signal-safe.
void leaveLine() {
  if (stopOnExitSet) {
    sendStopCommand();
  } else {
    finishCommandOnExit();
  }
}

// The handler does the whole exit itself, with async-signal-safe calls on
// prepared data only: a flag checked by the loop would wait for a camera
// read that may block for as long as the device likes. The frame loop
// blocks these signals while it changes the line's state, so the handler
// finds a consistent command in flight. The image library runs threads of
// its own, and a signal sent to the process may land on one of them: it is
// passed on to the main thread, where the loop's blocking applies.
void onExitSignal(int number) {
  if (!pthread_equal(pthread_self(), mainThread)) {
    const int savedErrno = errno;
    pthread_kill(mainThread, number);
    errno = savedErrno;
    return;
  }
  removeReplacementInFlight();
  leaveLine();
  if (lastWorkOnExit != NULL) lastWorkOnExit();
  // Die of the signal itself, so the parent sees the status it would have.
  signal(number, SIG_DFL);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, number);
  sigprocmask(SIG_UNBLOCK, &unblock, NULL);
  raise(number);
  _exit(128 + number);
}

// exit() after the line is open: the end of the camera, an error report.
void leaveLineAtExit() {
  const sigset_t block = lineSignalSet();
  pthread_sigmask(SIG_BLOCK, &block, NULL);  // a late signal must not send it twice
  leaveLine();
  if (lastWorkOnExit != NULL) lastWorkOnExit();
}

// A crash (an exception no one caught, a broken invariant of the library)
// sends the stop command whatever the options say: the motors must not
// keep the last command after the program is gone.
[[noreturn]] void stopAndTerminate() {
  const sigset_t block = lineSignalSet();
  pthread_sigmask(SIG_BLOCK, &block, NULL);
  sendStopCommand();
  if (lastWorkOnExit != NULL) lastWorkOnExit();
  std::abort();
}

}  // namespace

void ignoreBrokenPipes() { signal(SIGPIPE, SIG_IGN); }

bool installExitHandling(bool stopOnExit, bool snapshots, void (*lastWork)()) {
  stopOnExitSet = stopOnExit ? 1 : 0;
  lastWorkOnExit = lastWork;
  mainThread = pthread_self();
  atRunEnd(leaveLineAtExit);
  std::set_terminate(stopAndTerminate);
  if (!stopOnExit && !snapshots && lastWork == NULL) return false;
  struct sigaction action = {};
  action.sa_handler = onExitSignal;
  action.sa_mask = lineSignalSet();  // one handler at a time
  for (int number : exitSignals) {
    // A signal the program was started with ignored (nohup) stays ignored.
    struct sigaction previous;
    if (sigaction(number, NULL, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    sigaction(number, &action, NULL);
  }
  return true;
}

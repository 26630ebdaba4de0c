#include "drive_line/drive_link.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "SerialComm.h"
#include "common/clock.h"
#include "common/error_lines.h"
#include "common/reopen_throttle.h"
#include "common/signals.h"
#include "drive_line/drive_command.h"

namespace {

bool isFullLine(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

// Errors after which the device is gone until it is opened again: the far
// end hung up, or the adapter was unplugged.
bool isHangUp(int error) { return error == EIO || error == ENXIO || error == ENODEV || error == EPIPE; }

// Writes the rest of flight's command; false when the attempts run out or a
// write fails outright first.
bool finishInFlight(CommandInFlight& flight, const LineWriter& line, int& attemptsLeft, SendOutcome& outcome) {
  while (flight.sent < flight.length && attemptsLeft > 0) {
    --attemptsLeft;
    const ssize_t moved = line.write(line.context, flight.text + flight.sent, flight.length - flight.sent);
    if (moved > 0) {
      flight.sent += static_cast<int>(moved);
      outcome.tookBytes = true;
    } else if (moved < 0 && !isFullLine(errno)) {
      outcome.failure = errno;
      return false;
    }
    if (flight.sent < flight.length && attemptsLeft > 0) {
      line.pause(line.context);
    }
  }
  return flight.sent >= flight.length;
}

}  // namespace

bool finishCommandInFlight(CommandInFlight& flight, const LineWriter& line, int attempts) {
  SendOutcome ignored = {0, 0, false};
  const bool done = flight.length == 0 || finishInFlight(flight, line, attempts, ignored);
  if (done) {
    flight.length = 0;
    flight.sent = 0;
  }
  return done;
}

SendOutcome sendWholeCommand(CommandInFlight& flight, const LineWriter& line, const char* command, int length,
                             int attempts) {
  SendOutcome outcome = {0, 0, false};
  if (length <= 0 || length > static_cast<int>(sizeof flight.text)) {
    return outcome;
  }
  int attemptsLeft = attempts;
  if (flight.length > 0 && !finishInFlight(flight, line, attemptsLeft, outcome)) {
    return outcome;  // no command may start before the one in flight ends: this one is dropped
  }
  memcpy(flight.text, command, length);
  flight.length = length;
  flight.sent = 0;
  finishInFlight(flight, line, attemptsLeft, outcome);
  outcome.written = flight.sent;
  if (flight.sent == 0 || flight.sent >= flight.length) {
    flight.length = 0;  // never started, or done: nothing in flight
    flight.sent = 0;
  }
  return outcome;
}

namespace {

const long pauseNanoseconds = 100000;
// The stop command's text, formatted once when the link starts: the signal
// handlers that send it cannot format text themselves.
char stopText[driveCommandSize];
int stopLength = 0;
// The way out's reports of a line that gave up: the stop command's and the
// command in flight's, for a line that took nothing for the stall bound
// and for one still taking bytes at the longest bound; formatted when the
// link starts for the same reason.
struct WayOutReports {
  char stop[160];
  char flight[160];
};
WayOutReports stalledReports, slowReports;
// The program's one line, reached from the frame loop and from the exit
// paths (signal handlers included).
struct DriveLink {
  SerialComm* comm;
  DriveLinkSettings settings;
  CommandInFlight flight;
  bool failing;         // a failure was reported and no write has taken bytes since
  bool closed;          // closed after a hang-up, waiting to be reopened
  ReopenThrottle reopen;  // the reopens of a line closed after a hang-up
  double lastTookBytes;  // monotonic time of the last write that took bytes, 0 before any
};

DriveLink driveLink = {};
// The last report on the line while it fails, "" while it takes commands.
char lineProblem[256] = "";
volatile sig_atomic_t linkStarted = 0;
volatile sig_atomic_t lineLeft = 0;  // the way out (stop or finish) was taken

// write(2) on the line's descriptor, through SerialComm so that a closed
// line is never written.
ssize_t writeToComm(void* context, const char* data, size_t length) {
  return static_cast<SerialComm*>(context)->simple_write(const_cast<char*>(data), static_cast<int>(length));
}

// nanosleep rather than usleep: it is async-signal-safe.
void pauseBetweenAttempts(void*) {
  timespec pause = {0, pauseNanoseconds};
  nanosleep(&pause, NULL);
}

LineWriter lineWriter() { return LineWriter{writeToComm, pauseBetweenAttempts, driveLink.comm}; }

// The line's signals, blocked while the link's state changes.
class SignalGuard {
 public:
  explicit SignalGuard(bool on) : on_(on) {
    if (!on_) return;
    const sigset_t lineSignals = lineSignalSet();
    pthread_sigmask(SIG_BLOCK, &lineSignals, &previous_);
  }
  ~SignalGuard() {
    if (on_) pthread_sigmask(SIG_SETMASK, &previous_, NULL);
  }

 private:
  bool on_;
  sigset_t previous_;
};

// A line closed after a hang-up is reopened on the first frame after the
// close, then at most once a second; the loop never waits for it.
void tryReopen() {
  if (!reopenDue(driveLink.reopen, monotonicSeconds())) return;
  if (driveLink.comm->connect(driveLink.settings.path, driveLink.settings.baudCode) == -1) return;
  driveLink.closed = false;
  lineProblem[0] = '\0';
  writeErrorLine(standardErrorLines(), std::string("serial line: reopened ") + driveLink.settings.path);
}

void noteOutcome(const SendOutcome& outcome) {
  if (outcome.tookBytes) driveLink.lastTookBytes = monotonicSeconds();
  if (outcome.failure != 0 && !driveLink.failing) {
    driveLink.failing = true;
    std::snprintf(lineProblem, sizeof lineProblem, "serial line: write failed: %s", strerror(outcome.failure));
    writeErrorLine(standardErrorLines(), lineProblem);
  } else if (outcome.tookBytes && driveLink.failing) {
    driveLink.failing = false;
    lineProblem[0] = '\0';
    writeErrorLine(standardErrorLines(), "serial line: writes succeed again");
  }
  if (outcome.failure != 0 && driveLink.settings.reopenSerial && isHangUp(outcome.failure)) {
    // The device is gone: a command cut by the hang-up cannot be finished,
    // and the reopened line starts with a whole one. disconnect's flush only
    // discards what the dead line could never deliver; closing at once also
    // frees the device name for a re-plugged adapter.
    driveLink.flight.length = 0;
    driveLink.flight.sent = 0;
    driveLink.comm->disconnect();
    driveLink.closed = true;
    allowReopenNow(driveLink.reopen);
    std::snprintf(lineProblem, sizeof lineProblem, "serial line: closed after a hang-up; reopening %s about once a second",
                  driveLink.settings.path);
    writeErrorLine(standardErrorLines(), lineProblem);
  }
}

// "serial line: the stop command could not be sent whole " and why, with
// seconds in it, and the same for the last command.
void formatWayOutReports(WayOutReports& reports, const char* why, double seconds) {
  char reason[64];
  std::snprintf(reason, sizeof reason, why, seconds);
  std::snprintf(reports.stop, sizeof reports.stop, "serial line: the stop command could not be sent whole %s\n", reason);
  std::snprintf(reports.flight, sizeof reports.flight, "serial line: the last command could not be finished %s\n",
                reason);
}

}  // namespace

void startDriveLink(SerialComm* comm, const DriveLinkSettings& settings) {
  SignalGuard guard(settings.guardSignals);
  driveLink.comm = comm;
  driveLink.settings = settings;
  driveLink.flight.length = 0;
  driveLink.flight.sent = 0;
  stopLength = static_cast<int>(formatDriveCommand(stopText, 0, 0));
  formatWayOutReports(stalledReports, "within %g s", wayOutWait.stall);
  formatWayOutReports(slowReports, "within %g s while the line drained", wayOutWait.longest);
  linkStarted = 1;
}

int sendFrameCommand(const char* command, int length) {
  SignalGuard guard(driveLink.settings.guardSignals);
  if (driveLink.closed) {
    tryReopen();
    if (driveLink.closed) return 0;  // no line: this frame's command is dropped
  }
  const SendOutcome outcome = sendWholeCommand(driveLink.flight, lineWriter(), command, length, attemptsPerCommand);
  noteOutcome(outcome);
  return outcome.written;
}

const char* driveLineProblem() { return lineProblem; }

namespace {

// The command in flight and the stop command get the usual budget each; a
// stop command that starts gets one more to finish, since no later frame
// may finish it.
void writeStopCommand() {
  const int savedErrno = errno;
  const LineWriter line = lineWriter();
  if (finishCommandInFlight(driveLink.flight, line, attemptsPerCommand)) {
    sendWholeCommand(driveLink.flight, line, stopText, stopLength, attemptsPerCommand);
    finishCommandInFlight(driveLink.flight, line, attemptsPerCommand);
  }
  errno = savedErrno;
}

// The way out itself: the command in flight, then the stop command when
// stop is not NULL, within the way out's wait; one line on standard error
// when the line stalled or ran out of time first (a failing line was
// reported already).
void leaveLineWithinWait(const char* stop, int length) {
  const int savedErrno = errno;
  // A pseudo-terminal, like a driver's buffer, opens room in steps of
  // hundreds of bytes: a peer that drains a few bytes at a time gives the
  // writer nothing for a second or more between two steps. A line that
  // took bytes within the longest bound is draining, and gets all of it;
  // one that took nothing for that long is given up after the stall bound.
  WayOutWait wait = wayOutWait;
  if (driveLink.lastTookBytes > 0 && monotonicSeconds() - driveLink.lastTookBytes < wait.longest) {
    wait.stall = wait.longest;
  }
  const WayOutOutcome outcome = leaveLineWhileItTakes(driveLink.flight, lineWriter(), stop, length, monotonicSeconds,
                                                      wait);
  if (!outcome.whole && outcome.failure == 0) {
    const WayOutReports& reports = outcome.stalled ? stalledReports : slowReports;
    const char* report = stop != NULL ? reports.stop : reports.flight;
    const ssize_t ignored = write(STDERR_FILENO, report, strlen(report));
    (void)ignored;
  }
  errno = savedErrno;
}

}  // namespace

namespace {

// The way out's loop: one write attempt a pause, until everything went out,
// a write fails outright, now() reaches deadline, or stall seconds pass
// without a byte taken.
WayOutOutcome leaveLineWithin(CommandInFlight& flight, const LineWriter& line, const char* stop, int stopLength,
                              double (*now)(), double deadline, double stall) {
  SendOutcome outcome = {0, 0, false};
  bool stopStarted = stop == NULL;
  double lastProgress = now();
  for (;;) {
    int oneAttempt = 1;
    outcome.tookBytes = false;
    if (flight.length == 0 || finishInFlight(flight, line, oneAttempt, outcome)) {
      flight.length = 0;
      flight.sent = 0;
      if (stopStarted) return WayOutOutcome{true, 0, false};
      const SendOutcome started = sendWholeCommand(flight, line, stop, stopLength, 1);
      outcome.failure = started.failure;
      outcome.tookBytes = outcome.tookBytes || started.tookBytes;
      stopStarted = started.written > 0;
      if (stopStarted && flight.length == 0) return WayOutOutcome{true, 0, false};
    }
    if (outcome.failure != 0) return WayOutOutcome{false, outcome.failure, false};
    const double at = now();
    if (outcome.tookBytes) lastProgress = at;
    if (at >= deadline) return WayOutOutcome{false, 0, false};
    if (at - lastProgress >= stall) return WayOutOutcome{false, 0, true};
    line.pause(line.context);
  }
}

}  // namespace

WayOutOutcome leaveLineBy(CommandInFlight& flight, const LineWriter& line, const char* stop, int stopLength,
                          double (*now)(), double deadline) {
  return leaveLineWithin(flight, line, stop, stopLength, now, deadline, HUGE_VAL);
}

WayOutOutcome leaveLineWhileItTakes(CommandInFlight& flight, const LineWriter& line, const char* stop, int stopLength,
                                    double (*now)(), WayOutWait wait) {
  return leaveLineWithin(flight, line, stop, stopLength, now, now() + wait.longest, wait.stall);
}

void sendStopCommand() {
  if (!linkStarted || lineLeft || driveLink.closed) return;
  lineLeft = 1;
  leaveLineWithinWait(stopText, stopLength);
}

void sendOutageStopCommand() {
  if (!linkStarted || lineLeft || driveLink.closed) return;
  writeStopCommand();
}

void finishCommandOnExit() {
  if (!linkStarted || lineLeft || driveLink.closed) return;
  lineLeft = 1;
  leaveLineWithinWait(NULL, 0);
}

sigset_t lineSignalSet() {
  sigset_t set = exitSignalSet();
  sigaddset(&set, cameraStallSignal);
  return set;
}

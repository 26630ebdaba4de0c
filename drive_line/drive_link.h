// How the program sends its drive commands over the serial line.
//
// The controller only ever receives whole commands: a command the line took
// in part is finished before any other byte goes out, and a command that
// cannot start within its budget is dropped whole. A line whose writes fail
// is reported once on standard error, and once when it takes bytes again;
// with reopening on, a line that hung up is closed and its path reopened
// about once a second. On the way out the program may send a last stop
// command, even from a signal handler.
#ifndef HUEPILOT_DRIVE_LINK_H
#define HUEPILOT_DRIVE_LINK_H

#include <signal.h>
#include <sys/types.h>

#include "drive_line/drive_command.h"

class SerialComm;

// The seam between the sender and the device: one write attempt, and the
// pause between two attempts. Both must be async-signal-safe, since the
// stop command may be sent from a signal handler.
struct LineWriter {
  // Bytes taken (0 when the line is full), or -1 with errno set.
  ssize_t (*write)(void* context, const char* data, size_t length);
  void (*pause)(void* context);
  void* context;
};

// The command on its way out, kept until its last byte is written.
struct CommandInFlight {
  char text[driveCommandSize];
  int length;  // 0 when no command is in flight
  int sent;    // bytes of it the line has taken
};

struct SendOutcome {
  int written;     // bytes of the given command written by this call
  int failure;     // errno of a write that failed outright (not a full line), 0 if none
  bool tookBytes;  // some write took at least one byte
};

// Attempts, 100 us apart, that make the usual 6 ms budget of a command.
const int attemptsPerCommand = 60;

// Finishes the command in flight, then sends command (length bytes), with at
// most attempts write attempts in all. When the command in flight cannot be
// finished, command is not started; when command cannot start, it is
// dropped; when it starts but does not finish, it stays in flight. A write
// that fails outright (anything but a full line or an interruption) ends the
// attempts. Async-signal-safe.
SendOutcome sendWholeCommand(CommandInFlight& flight, const LineWriter& line, const char* command, int length,
                             int attempts);

// Writes the rest of the command in flight, if any, with at most attempts
// write attempts; true when nothing is left in flight. Async-signal-safe.
bool finishCommandInFlight(CommandInFlight& flight, const LineWriter& line, int attempts);

// The way out's own wait for a slow line (the clip's end, a lost camera, an
// exit signal), far beyond a frame's budget: the command in flight, then
// the stop command when asked for, go on while the line takes bytes, up to
// longest seconds in all, and are given up once stall seconds pass without
// a byte taken. A line that took bytes within the last longest seconds is
// draining (room opens on it in steps, seconds apart when the peer reads a
// few bytes at a time) and gets all of longest; a dead one holds the exit
// for stall seconds only.
struct WayOutWait {
  double longest;
  double stall;
};
const WayOutWait wayOutWait = {2.0, 0.5};

struct WayOutOutcome {
  bool whole;    // everything asked for went out
  int failure;   // errno of a write that failed outright, 0 if none
  bool stalled;  // given up after a pause without progress (else out of time, or done)
};

// Finishes the command in flight and then, when stop is not NULL, sends
// stop (stopLength bytes) whole, with write attempts a pause apart until
// now() reaches deadline or a write fails outright. Async-signal-safe when
// now is.
WayOutOutcome leaveLineBy(CommandInFlight& flight, const LineWriter& line, const char* stop, int stopLength,
                          double (*now)(), double deadline);

// The same within wait: until now() is wait.longest past the call, or
// wait.stall past the last write that took a byte. Async-signal-safe when
// now is.
WayOutOutcome leaveLineWhileItTakes(CommandInFlight& flight, const LineWriter& line, const char* stop, int stopLength,
                                    double (*now)(), WayOutWait wait);

// The signal by which the camera's watchdog thread has the main thread send
// a stop command. It is blocked with the exit signals while the sender's
// state changes (guardSignals), so its handler too finds that state whole.
const int cameraStallSignal = SIGALRM;

// The exit signals (common/signals.h) and cameraStallSignal: the signals
// whose handlers touch the line.
sigset_t lineSignalSet();

struct DriveLinkSettings {
  char* path;            // the serial device, for reopening
  unsigned int baudCode;  // its terminal speed code
  bool reopenSerial;      // reopen a line that hung up
  // Block the exit signals while the sender's state changes, so that a
  // handler calling sendStopCommand never sees it half done.
  bool guardSignals;
};

// Takes charge of comm's open line for the rest of the run.
void startDriveLink(SerialComm* comm, const DriveLinkSettings& settings);

// Sends one frame's command (length bytes of command) and returns how many
// bytes of it were written. Reports a failing line, and reopens a hung-up
// one when asked to.
int sendFrameCommand(const char* command, int length);

// The last report of a failing line, as printed on standard error without
// its line end ("serial line: write failed: ..."), or "" while the line
// takes commands. For the frame loop's thread, which sends the commands.
const char* driveLineProblem();

// Finishes the command in flight and sends "D,0,0\r\n" within the way
// out's wait, at most once per run, with one line on standard error when
// the line stalls past it; does nothing before startDriveLink.
// Async-signal-safe.
void sendStopCommand();

// The same stop command for a camera that stopped delivering frames while
// the run goes on: it may be sent once per outage, and does not count as
// the way out, so an exit later still sends its own. Nothing once the way
// out was taken. Async-signal-safe; call it on the main thread only (its
// handler of cameraStallSignal), where the sender's guard applies.
void sendOutageStopCommand();

// Finishes the command in flight, if any, within the way out's wait, so the
// run does not end on part of one, with one line on standard error when
// the line stalls past it. Async-signal-safe.
void finishCommandOnExit();

#endif

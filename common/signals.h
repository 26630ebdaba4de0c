// The signals that end a run, and threads started so that no signal lands
// on them.
#ifndef HUEPILOT_SIGNALS_H
#define HUEPILOT_SIGNALS_H

#include <signal.h>

#include <functional>

// Ctrl-C, the service manager's stop and a hang-up: the signals that end a
// run, and whose handlers leave the serial line.
inline constexpr int exitSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The set of exitSignals.
sigset_t exitSignalSet();

// Runs start, which starts threads, with every signal blocked in the calling
// thread, then restores the caller's mask: the threads start with every
// signal blocked, so a signal sent to the process lands on a thread that
// handles it, and a file-size limit fails a write instead of killing the
// process.
void startWithSignalsBlocked(const std::function<void()>& start);

#endif

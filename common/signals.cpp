/*
 * Builds the exit-signal set and starts threads under a full signal mask.
 */
#include "common/signals.h"

#include <pthread.h>

#include <cstddef>

sigset_t exitSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int number : exitSignals) sigaddset(&set, number);
  return set;
}

void startWithSignalsBlocked(const std::function<void()>& start) {
  sigset_t all, previous;
  sigfillset(&all);
  // New threads inherit their creator's mask, so blocking comes first.
  pthread_sigmask(SIG_BLOCK, &all, &previous);
  start();
  pthread_sigmask(SIG_SETMASK, &previous, NULL);
}

/*
 * Paces tries by lastTry, which refused calls leave unchanged, so frequent polling never postpones
 * one.
 */
#include "common/reopen_throttle.h"

bool reopenDue(ReopenThrottle& throttle, double now) {
  if (now - throttle.lastTry < reopenIntervalSeconds) return false;
  throttle.lastTry = now;
  return true;
}

void allowReopenNow(ReopenThrottle& throttle) { throttle.lastTry = -HUGE_VAL; }

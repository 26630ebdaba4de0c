// "Reopen at most once a second": the one rule every way that reopens
// something lost keeps (the drive line, the camera, the MAVLink and the
// colour-block links), so that a dead device costs a try a second and not
// a busy loop. The time is passed in, so the rule is tested on a clock of
// the caller's choosing.
#ifndef HUEPILOT_REOPEN_THROTTLE_H
#define HUEPILOT_REOPEN_THROTTLE_H

#include <cmath>

// Seconds between two tries at most.
const double reopenIntervalSeconds = 1.0;

struct ReopenThrottle {
  double lastTry = -HUGE_VAL;  // the time of the last try; never tried: the first is due at once
};

// Whether a try is due at now (seconds): the first one, or one at least
// reopenIntervalSeconds after the last. A due try is noted as made.
bool reopenDue(ReopenThrottle& throttle, double now);

// Makes the next try due at once, as after something just closed.
void allowReopenNow(ReopenThrottle& throttle);

#endif

// The program's one clock: monotonic, so a clock step (NTP, the user)
// cannot stretch or reverse a measured interval.
#ifndef HUEPILOT_CLOCK_H
#define HUEPILOT_CLOCK_H

// Seconds of the monotonic clock, from an arbitrary origin.
double monotonicSeconds();

#endif

// How the program ends: a closed standard output never kills it, and the
// exit signals, exit() and std::terminate may send a last stop command and
// remove a snapshot temporary on the way out.
#ifndef HUEPILOT_EXIT_HANDLING_H
#define HUEPILOT_EXIT_HANDLING_H

#include <cstddef>

// Ignores SIGPIPE: a trace written into a closed pipe fails and is dropped,
// and the run goes on.
void ignoreBrokenPipes();

// Every exit() after the line is open (the end of the camera, an error)
// finishes a command the line took in part. stopOnExit: those exits, SIGINT,
// SIGTERM and SIGHUP send the stop command after it (drive_link.h);
// std::terminate (a crash) sends it with or without stopOnExit. snapshots: those signals remove a snapshot temporary being
// written, and finish a command in part too. lastWork, when not NULL, runs
// once on the way out after the line is left (the stop command goes
// first), on those exits and signals; it must be async-signal-safe (the
// rewind's last save). Either way a signal still ends the process as its
// default action does; with no option and no lastWork, the signals are
// left alone. Returns whether handlers were installed, in which case the
// frame loop must guard the line's state against them (DriveLinkSettings).
// Call it from the main thread, which then takes every exit signal.
bool installExitHandling(bool stopOnExit, bool snapshots, void (*lastWork)() = NULL);

#endif

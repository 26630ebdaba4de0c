// How the program ends: a closed standard output never kills it, and the
// exit signals, exit() and std::terminate may send a last stop command and
// remove a snapshot temporary on the way out.
#ifndef HUEPILOT_EXIT_HANDLING_H
#define HUEPILOT_EXIT_HANDLING_H

// Ignores SIGPIPE: a trace written into a closed pipe fails and is dropped,
// and the run goes on.
void ignoreBrokenPipes();

// stopOnExit: SIGINT, SIGTERM and SIGHUP, every exit() (the end of the
// camera, an error) and std::terminate send the stop command on the line
// once it is open (drive_link.h). snapshots: those signals remove a snapshot
// temporary being written. Either way a signal still ends the process as
// its default action does; with neither, the signals are left alone. Call it
// from the main thread, which then takes every exit signal.
void installExitHandling(bool stopOnExit, bool snapshots);

#endif

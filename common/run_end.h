// The end of a run that comes through exit() (the end of the camera, an
// error, a return from main): the one place where the program's parts ask
// to be called then. Steps run in the reverse order they were added, each
// at the point of the process's end that std::atexit gives it when it is
// added: a library set up after a step was added ends before that step
// runs, so a part adds its step once what it uses is set up.
#ifndef HUEPILOT_RUN_END_H
#define HUEPILOT_RUN_END_H

#include <functional>

// From the main thread; step runs once, on the way out through exit().
// False when the C library has no room for another exit step.
bool atRunEnd(std::function<void()> step);

#endif

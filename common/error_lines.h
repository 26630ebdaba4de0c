// Lines on standard error from a thread that must never wait for its
// reader (the frame loop, a link's thread): a slow console or logger, or
// one that stopped reading, must not hold up the drive commands.
//
// A line is written at once when nothing waits before it and the
// descriptor takes a write without blocking (so, while standard error is
// read, the lines and their order are what direct writes give); else it is
// queued, in order, for a thread of the writer's own that writes them.
// While the queue holds its capacity, a line is dropped and counted, and
// once the queue has emptied again one line says how many were dropped.
#ifndef HUEPILOT_ERROR_LINES_H
#define HUEPILOT_ERROR_LINES_H

#include <cstddef>
#include <ostream>
#include <string>

struct ErrorLines;

// Lines waiting at most for a descriptor that does not take them: a burst
// of start-up and report lines, far beyond what a minute of --stats lines is.
const std::size_t errorLinesCapacity = 256;

// A writer of lines to fd (standard error, or a test's pipe). program
// names the writer in its line about dropped lines ("huepilot: 12 lines
// of standard error were dropped while it was not read"). Lives until the
// process ends: its thread may be in a write that never returns.
ErrorLines* openErrorLines(int fd, std::size_t capacity, const std::string& program);

// Writes line and a newline, or queues them, or drops them; never waits
// for the descriptor's reader. Any thread.
void writeErrorLine(ErrorLines& lines, const std::string& line);

// The lines dropped so far.
long droppedErrorLines(ErrorLines& lines);

// Waits at most seconds for the queued lines to be written; true when none
// is left waiting. For the way out, so that a reader that is slow but
// reading still gets the last lines.
bool flushErrorLines(ErrorLines& lines, double seconds);

// The process's own writer on standard error, opened at its first use as
// huepilot's.
ErrorLines& standardErrorLines();

// A stream whose every line, once its newline (or std::endl) is written,
// goes through standardErrorLines(): for code that writes report lines to a
// std::ostream. One per thread, so that lines of two threads never mix.
std::ostream& errorLineStream();

#endif

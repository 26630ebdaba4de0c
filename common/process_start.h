// What both programs do first, before they open anything.
#ifndef HUEPILOT_PROCESS_START_H
#define HUEPILOT_PROCESS_START_H

// Makes sure descriptors 0, 1 and 2 are open, onto /dev/null where they are
// closed: a program started with one closed (`huepilot ... 1>&-`) would
// otherwise give that number to the next file it opens (the serial line, a
// snapshot, a socket), and what it prints would go there. Ends the process
// with status 1 when /dev/null cannot be opened.
//
// Ignores SIGXFSZ: a write past the file-size limit (`ulimit -f`) then fails
// with EFBIG, like one on a full disk, and takes the program's own error
// path (a snapshot's "jpeg error 27", no temporary left, the stop command
// with --stop-on-exit) instead of killing the process on the spot.
void prepareProcessStart(const char* programName);

#endif

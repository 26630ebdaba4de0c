// --blobs-out: every processed frame's targets as one JSON line
// (outputs/json_lines/frame_json.h) in a file or a FIFO, written by a
// thread of its own.
#ifndef HUEPILOT_BLOBS_OUT_H
#define HUEPILOT_BLOBS_OUT_H

#include <string>

#include "outputs/json_lines/json_lines_settings.h"
#include "outputs/output.h"

// Lines waiting for the writer at most; the loop drops a frame's line
// rather than wait while this many wait (a reader that stopped reading).
const int blobsOutBacklog = 16;

// Opens the settings' path (a regular file is created or emptied; a FIFO is
// opened by the writer thread, so that start-up never waits for its
// reader) and starts the writer into output. Each line is written whole; a
// FIFO whose reader went away is opened again for the next one. The
// output's finish gives the lines still waiting a moment to go out. False,
// with problem set to one line, when the path cannot be opened.
bool startBlobsOut(const JsonLinesSettings& settings, Output& output, std::string& problem);

#endif

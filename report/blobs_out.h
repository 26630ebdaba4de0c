// --blobs-out: every processed frame's targets as one JSON line
// (track/frame_json.h) in a file or a FIFO, written by a thread of its own.
#ifndef HUEPILOT_BLOBS_OUT_H
#define HUEPILOT_BLOBS_OUT_H

#include <string>

#include "frame/frame_outcome.h"

// Lines waiting for the writer at most; the loop drops a frame's line
// rather than wait while this many wait (a reader that stopped reading).
const int blobsOutBacklog = 16;

// Opens path (a regular file is created or emptied; a FIFO is opened by the
// writer thread, so that start-up never waits for its reader), starts the
// writer and adds the consumer that hands it each outcome. Each line is
// written whole; a FIFO whose reader went away is opened again for the next
// one. At exit the lines still waiting get a moment to go out. False, with
// problem set to one line, when path cannot be opened.
bool startBlobsOut(const std::string& path, FrameConsumers& consumers, std::string& problem);

#endif

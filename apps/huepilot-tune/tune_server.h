// The live tuning page: huepilot-tune --serve. One capture thread runs the
// tracker's road on every frame of the camera (or of a looping clip, or of a
// still image) with the window the page asks for; an HTTP server shows the
// overlay and the mask as MJPEG streams to any number of viewers and answers
// the page's questions (a pixel's colour, the windows for a region).
#ifndef HUEPILOT_TUNE_SERVER_H
#define HUEPILOT_TUNE_SERVER_H

#include <ostream>
#include <string>

#include "apps/huepilot-tune/tune_options.h"

// Serves until SIGINT or SIGTERM, then returns 0. Prints the page's address
// with its access token on out once it listens. Returns 1 with a one-line
// message on err when the source gives no frame or the address cannot be
// bound.
int runTuningServer(const TuningServerOptions& options, std::ostream& out, std::ostream& err);

#endif

// The live tuning page: huepilot-tune --serve. One capture thread runs the
// tracker's road on every frame of the camera (or of a looping clip, or of a
// still image) with the window the page asks for; an HTTP server shows the
// overlay and the mask as MJPEG streams to any number of viewers and answers
// the page's questions (a pixel's colour, the windows for a region).
#ifndef HUEPILOT_TUNE_SERVER_H
#define HUEPILOT_TUNE_SERVER_H

#include <ostream>
#include <string>

#include "track/tracking.h"

struct TuningServerOptions {
  std::string address = "127.0.0.1";  // where to listen
  int port = 0;                        // 0: a free port of the system's choice
  // The source: a still image when imagePath is set, else the capture
  // device index when cameraIndex >= 0, else cameraName (a device path, a
  // clip or an image sequence; clips and sequences loop).
  std::string imagePath;
  int cameraIndex = -1;
  std::string cameraName;
  // The window at start, and as huepilot's --min-area, --max-area and --ref.
  TrackingSettings tracking = {ColourWindow{0, 180, 0, 255, 0, 255}};
};

// Serves until SIGINT or SIGTERM, then returns 0. Prints the page's address
// with its access token on out once it listens. Returns 1 with a one-line
// message on err when the source gives no frame or the address cannot be
// bound.
int runTuningServer(const TuningServerOptions& options, std::ostream& out, std::ostream& err);

#endif

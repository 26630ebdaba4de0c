// The tuning page served by huepilot itself while it drives (--serve), and
// the window kept for its next start (--settings-file).
//
// The frame loop stays as fast as without the page: with no viewer it does
// one atomic check per frame; with viewers it copies the frame's pictures
// into a hand-over slot when the encoder thread is idle (else the frame is
// left out), and that thread draws and encodes each picture once for all
// viewers. A window set on the page is posted to the loop's window mailbox,
// which the loop takes at the start of its next frame.
#ifndef HUEPILOT_LIVE_TUNING_H
#define HUEPILOT_LIVE_TUNING_H

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "camera/control_mailbox.h"
#include "frame/frame_outcome.h"
#include "track/colour_window.h"
#include "track/window_mailbox.h"

// What huepilot's page and its kept window take from the run's settings;
// the program fills it from its command line.
struct LivePageSettings {
  bool serve = false;           // --serve: the page while driving
  std::string serveAddress;     // where it listens
  int servePort = 0;
  bool serveRequired = false;   // --serve-required: a page that cannot be served ends start-up
  std::string settingsFile;     // --settings-file: the kept window's file; empty: none
  // Every signature's window, signature 1 first; one entry without
  // --signature. A usable kept window replaces them at start.
  std::vector<ColourWindow> windows;
  std::string camera;           // the camera as the page names it: its index or its name
  std::string trackerOptions;   // the options beyond the window that track the same way
  cv::Rect region;              // --region: the part of the frame tested; a kept region replaces it at start
  bool rewind = false;          // --rewind: the page may ask for a save
};

// At start, after the command line: with a settings file, a kept window in
// the file replaces settings.windows (one line on standard error names
// the file, or says why it is not used); with serve, starts the page's
// server, whose windows go to windows (which must outlive the server: the
// process), adds shareWithPage to consumers, and prints its address with the
// access token as one line on standard error. A page that cannot be served (the address cannot be
// bound) is one line on standard error, and the run drives on without it;
// with serveRequired that line ends start-up: false.
// Call once, from the main thread, before the serial line opens.
// With several windows the page tunes every signature (their windows go to
// windows too, each under its number) and fixes the camera's exposure and
// white balance through controls, which the loop takes between frames.
bool startLiveTuning(LivePageSettings& settings, WindowMailbox& windows, ControlMailbox& controls, FrameConsumers& consumers);

// A frame's consumer: hands the frame (as grabbed), its pipeline's working
// image and mask, its decision seen from the reference point, its command,
// whether the line took it whole and its processing time to the page's
// encoder when someone watches and the encoder is idle. Never waits; with
// no viewer only looks whether there is one. Does nothing without a page.
void shareWithPage(const FrameOutcome& outcome);

#endif

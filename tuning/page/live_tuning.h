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

#include <opencv2/core.hpp>

#include "apps/huepilot/options.h"
#include "camera/control_mailbox.h"
#include "frame/frame_outcome.h"
#include "track/window_mailbox.h"

// At start, after the command line: with --settings-file, a kept window in
// the file replaces the command line's (one line on standard error names
// the file, or says why it is not used); with --serve, starts the page's
// server, whose windows go to windows (which must outlive the server: the
// process), adds shareWithPage to consumers, and prints its address with the
// access token as one line on standard error. A page that cannot be served (the address cannot be
// bound) is one line on standard error, and the run drives on without it;
// with --serve-required that line ends start-up: false.
// Call once, from the main thread, before the serial line opens.
// With --signature the page tunes every signature (their windows go to
// windows too, each under its number) and fixes the camera's exposure and
// white balance through controls, which the loop takes between frames.
bool startLiveTuning(CommandLine& line, WindowMailbox& windows, ControlMailbox& controls, FrameConsumers& consumers);

// A frame's consumer: hands the frame (as grabbed), its pipeline's working
// image and mask, its decision seen from the reference point, its command,
// whether the line took it whole and its processing time to the page's
// encoder when someone watches and the encoder is idle. Never waits; with
// no viewer only looks whether there is one. Does nothing without --serve.
void shareWithPage(const FrameOutcome& outcome);

#endif

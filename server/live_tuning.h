// The tuning page served by huepilot itself while it drives (--serve), and
// the window kept for its next start (--settings-file).
//
// The frame loop stays as fast as without the page: with no viewer it does
// one atomic check per frame; with viewers it copies the frame's pictures
// into a hand-over slot when the encoder thread is idle (else the frame is
// left out), and that thread draws and encodes each picture once for all
// viewers. A window set on the page is taken for the next frame without
// waiting for the server.
#ifndef HUEPILOT_LIVE_TUNING_H
#define HUEPILOT_LIVE_TUNING_H

#include <opencv2/core.hpp>

#include "app/options.h"
#include "track/frame_pipeline.h"
#include "track/tracking.h"

// At start, after the command line: with --settings-file, a kept window in
// the file replaces the command line's (one line on standard error names
// the file, or says why it is not used); with --serve, starts the page's
// server and prints its address with the access token as one line on
// standard error. A page that cannot be served (the address cannot be
// bound) is one line on standard error, and the run drives on without it;
// with --serve-required that line ends start-up: false.
// Call once, from the main thread, before the serial line opens.
bool startLiveTuning(CommandLine& line);

// After each frame's command went out, with the frame as grabbed, the
// pipeline that processed it (its working image and mask), its decision
// seen from reference, the command sent ("\r\n" included), whether the line
// took it whole, and the frame's processing time: hands the frame to the
// page's encoder when someone watches and the encoder is idle, and makes
// the window the page set since the last frame, if any, pipeline's for the
// next frame, with one line on standard error giving it as huepilot's
// arguments. Never waits; with no viewer and no new window only looks
// whether there are. Does nothing without --serve.
void shareWithPage(const cv::Mat& frame, FramePipeline& pipeline, const FrameDecision& decision,
                   CvPoint2D64f reference, const char* command, bool sentWhole, double processingSeconds);

#endif

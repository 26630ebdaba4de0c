// Colour windows set from outside the frame loop (the tuning page's server
// thread, or any other link that sets one) on their way to the loop, which
// takes them at the start of its next frame: no thread but the loop's
// writes the pipeline. A writer posts and returns at once; the loop never
// waits for a writer, and with nothing posted does one atomic load.
#ifndef HUEPILOT_WINDOW_MAILBOX_H
#define HUEPILOT_WINDOW_MAILBOX_H

#include <atomic>
#include <mutex>
#include <vector>

#include <opencv2/core/types.hpp>

#include "track/colour_window.h"

// One window posted for the frames to come: the colour signature it is for
// (1, the positional window, the pipeline's) and the window.
struct PostedWindow {
  int signature = 1;
  ColourWindow window = {};
};

struct WindowMailbox {
  std::mutex mutex;
  std::vector<PostedWindow> posted;  // at most one per signature: the last one posted
  bool regionPosted = false;         // region holds the last region posted, not taken yet
  cv::Rect region;                   // the part of the frame to test; empty: all of it
  std::atomic<bool> pending{false};  // posted holds any, or a region is posted
};

// From any thread: window for signature's next frames, replacing one posted
// for it before and not taken yet.
void postWindow(WindowMailbox& mailbox, const ColourWindow& window, int signature = 1);

// From the loop, at the start of a frame: the window posted for signature
// since the last take replaces current. True when that changed current (a
// window equal to current is taken and changes nothing); false too while a
// writer holds the mailbox, whose window the next frame takes.
bool takePostedWindow(WindowMailbox& mailbox, ColourWindow& current, int signature = 1);

// From any thread: the region for the next frames (--region's; empty: the
// whole frame), replacing one posted before and not taken yet.
void postRegion(WindowMailbox& mailbox, const cv::Rect& region);

// From the loop, at the start of a frame: the region posted since the last
// take replaces current. True when that changed current.
bool takePostedRegion(WindowMailbox& mailbox, cv::Rect& current);

#endif

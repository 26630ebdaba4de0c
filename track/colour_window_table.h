// The colour window straight from blue-green-red, through small tables.
#ifndef HUEPILOT_COLOUR_WINDOW_TABLE_H
#define HUEPILOT_COLOUR_WINDOW_TABLE_H

#include <opencv2/core.hpp>

#include "track/colour_window.h"
#include "track/row_kernels.h"

// What the window's test needs of OpenCV's 8-bit HSV conversion
// (cv::cvtColor, COLOR_BGR2HSV) of a colour b, g, r with largest channel v
// and smallest m, d = v - m:
//  - value is v, and saturation depends on v and d alone, growing with d;
//  - hue depends on d and on one signed number alone, growing with it:
//    n = g - b when r is largest, else b - r + 2d when g is, else r - g + 4d
//    (ties go to r, then g, as OpenCV decides them), so n lies in [-d, 5d].
// So value and saturation pass exactly for d in one interval per v, and hue
// for n + d in at most two intervals per d (the hue circle cut where n's
// range starts). The intervals are filled from cvtColor and
// colourWindowMask on one colour per (v, d) and per (d, n), which keeps the
// test bit for bit theirs; 3 KB in all, so they stay in the first-level
// cache. An interval is kept as its start and span: x passes when the
// 16-bit x - from is at most span (track/row_kernels.h).
struct ColourWindowTable {
  ColourWindow window;
  bool built = false;
  // False when a pass set did not come out as intervals: the mask is then
  // made through cvtColor and colourWindowMask, still exact.
  bool exact = false;
  ColourIntervals intervals;
};

// The window's passes as 0/255, by what they depend on alone: row v,
// column d (d up to v) of valueSaturation for value and saturation; row d,
// column n + d (up to 6d) of hue for hue.
struct ColourWindowPasses {
  cv::Mat valueSaturation;  // 256 x 256
  cv::Mat hue;              // 256 x 1531
};
ColourWindowPasses colourWindowPasses(const ColourWindow& window);

// Fills table for window (a few milliseconds); does nothing when table
// already holds that window.
void buildColourWindowTable(ColourWindowTable& table, const ColourWindow& window);

// The table for window, kept per thread and rebuilt only when the window
// changes.
const ColourWindowTable& colourWindowTableFor(const ColourWindow& window);

// Writes into mask (8-bit, one channel, frame's size) 255 where frame's
// pixel (8-bit blue-green-red) passes the table's window, else 0: the same
// mask as cvtColor to HSV followed by colourWindowMask. Runs the NEON form
// where the processor has it, unless HUEPILOT_PORTABLE=1 is set. With copy,
// frame is also copied into *copy (created with frame's size and type), a
// row at a time just before that row's mask, so that frame's memory is read
// once for both.
void colourWindowTableMask(const cv::Mat& frame, const ColourWindowTable& table, cv::Mat& mask,
                           cv::Mat* copy = nullptr);

#endif

// The colour window as one table lookup per pixel.
#ifndef HUEPILOT_COLOUR_WINDOW_TABLE_H
#define HUEPILOT_COLOUR_WINDOW_TABLE_H

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "track/colour_window.h"

// For every blue-green-red colour, one bit: whether the window passes it,
// that is whether colourWindowMask passes OpenCV's 8-bit HSV conversion of
// it (cv::cvtColor, COLOR_BGR2HSV). 2^24 bits, 2 MiB.
struct ColourWindowTable {
  ColourWindow window;
  std::vector<uint64_t> bits;  // bit (b | g << 8 | r << 16); empty until built
};

// Fills table for window by running every colour through cvtColor and
// colourWindowMask once (some tens of milliseconds); does nothing when table
// already holds that window.
void buildColourWindowTable(ColourWindowTable& table, const ColourWindow& window);

// The table for window, kept per thread and rebuilt only when the window
// changes.
const ColourWindowTable& colourWindowTableFor(const ColourWindow& window);

// Writes into mask (8-bit, one channel, frame's size) 255 where frame's
// pixel (8-bit blue-green-red) passes the table's window, else 0: the same
// mask as cvtColor to HSV followed by colourWindowMask.
void colourWindowTableMask(const cv::Mat& frame, const ColourWindowTable& table, cv::Mat& mask);

#endif

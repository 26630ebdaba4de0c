// The colour window as the pipeline first had it, for comparisons: one bit
// per blue-green-red colour, 2^24 bits (2 MiB), built by running every
// colour through cvtColor and colourWindowMask.
#ifndef HUEPILOT_FULL_COLOUR_TABLE_H
#define HUEPILOT_FULL_COLOUR_TABLE_H

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "track/colour_window.h"

// bit (b | g << 8 | r << 16): whether window passes that colour.
std::vector<uint64_t> buildFullColourTable(const ColourWindow& window);

// 255 where frame's pixel passes the table, else 0, one lookup per pixel.
void fullColourTableMask(const cv::Mat& frame, const std::vector<uint64_t>& bits, cv::Mat& mask);

#endif

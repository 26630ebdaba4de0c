// The 7x7 median of a binary mask, computed as a majority vote.
#ifndef HUEPILOT_MASK_MEDIAN_H
#define HUEPILOT_MASK_MEDIAN_H

#include <cstdint>

#include <opencv2/core.hpp>

// Writes into out (8-bit, one channel, created with mask's size if it has
// another) the 7x7 median of mask, an 8-bit one-channel image whose every
// pixel is 0 or 255, with the border replicated: 255 exactly where at least
// 25 of the 49 window pixels are 255, else 0. This equals
// cv::medianBlur(mask, out, 7) bit for bit on such masks, at a fraction of
// its cost; other pixel values are counted by their lowest bit and give no
// median. out may be mask itself. When foreground is given, it receives the
// bounding box of out's 255 pixels (an empty rectangle when there are none).
// A caller that has counted each row's 255s may give them as rowOnes (one
// per row of mask, the first and last columns counted four times, as the
// replicated border reads them up to four times in a window); mask then
// holds only 0 and 255.
void binaryMaskMedian7(const cv::Mat& mask, cv::Mat& out, cv::Rect* foreground = nullptr,
                       const int* rowOnes = nullptr);

// The first and last nonzero columns of row[from .. to) into left and
// right; false (and neither set) when there is none.
bool nonzeroSpan(const uint8_t* row, int from, int to, int& left, int& right);

#endif

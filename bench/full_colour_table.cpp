/*
 * Runs the HSV conversion and window test ahead of time for all 2^24 colours, so that masking a
 * frame only reads bits; the builder and the reader must agree on the bit order.
 */
#include "full_colour_table.h"

#include <opencv2/imgproc.hpp>

std::vector<uint64_t> buildFullColourTable(const ColourWindow& window) {
  std::vector<uint64_t> bits((1u << 24) / 64, 0);
  // One red value at a time: 256 rows of green, 256 columns of blue.
  cv::Mat colours(256, 256, CV_8UC3), hsv, inside;
  for (int r = 0; r < 256; ++r) {
    for (int g = 0; g < 256; ++g) {
      cv::Vec3b* row = colours.ptr<cv::Vec3b>(g);
      for (int b = 0; b < 256; ++b) {
        row[b] = cv::Vec3b(static_cast<uchar>(b), static_cast<uchar>(g), static_cast<uchar>(r));
      }
    }
    cv::cvtColor(colours, hsv, cv::COLOR_BGR2HSV);
    colourWindowMask(hsv, window, inside);
    for (int g = 0; g < 256; ++g) {
      const uchar* row = inside.ptr<uchar>(g);
      // Each green row starts at a multiple of 256 bits, so it fills four whole words: red 1,
      // green 2 starts at word 66048 / 64 = 1032.
      uint64_t* word = &bits[(static_cast<std::size_t>(r) << 16 | static_cast<std::size_t>(g) << 8) / 64];
      for (int b = 0; b < 256; ++b) {
        if (row[b]) word[b / 64] |= uint64_t{1} << (b % 64);
      }
    }
  }
  return bits;
}

void fullColourTableMask(const cv::Mat& frame, const std::vector<uint64_t>& table, cv::Mat& mask) {
  // The size check keeps every 24-bit index inside the table, so the loop needs no bounds test.
  CV_Assert(frame.type() == CV_8UC3 && table.size() == (1u << 24) / 64);
  mask.create(frame.size(), CV_8UC1);
  const uint64_t* bits = table.data();
  for (int y = 0; y < frame.rows; ++y) {
    const uchar* p = frame.ptr<uchar>(y);
    uchar* out = mask.ptr<uchar>(y);
    for (int x = 0; x < frame.cols; ++x, p += 3) {
      // Blue 10, green 2, red 1 gives 66058: word 1032, bit 10.
      const uint32_t colour = p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16;
      out[x] = ((bits[colour >> 6] >> (colour & 63)) & 1) ? 255 : 0;
    }
  }
}

// Several colour windows tested in one pass over the frame: one bit per
// window and pixel.
#ifndef HUEPILOT_SIGNATURE_TABLE_H
#define HUEPILOT_SIGNATURE_TABLE_H

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "track/colour_window.h"

// Up to eight colour signatures: bit k of a pixel's byte is set when the
// pixel passes windows[k].
const int maxSignatures = 8;

// The same facts as track/colour_window_table.h uses for one window, kept as
// bits: with v the largest channel, d = v - smallest and x = n + d the hue's
// number, a pixel passes window k when bit k is set in both
// valueSaturation[v * 256 + d] and hue[d * hueColumns + x]. Both are filled
// from cv::cvtColor and colourWindowMask on one colour per entry, so the
// test is theirs bit for bit, whatever the windows.
struct SignatureTable {
  static const int hueColumns = 6 * 255 + 1;
  std::vector<ColourWindow> windows;
  std::vector<uint8_t> valueSaturation;  // 256 x 256, and 3 bytes of room
  std::vector<uint8_t> hue;              // 256 x hueColumns, and 3 bytes of room
  // What a pixel passing any window has, tested 16 pixels at once before
  // the tables are read: v in [vLow, vHigh], d in [dLow, dHigh], and a hue
  // sextant whose entry is 0xFF (track/row_kernels.h orders them).
  uint8_t vLow = 1, vHigh = 0, dLow = 1, dHigh = 0;
  uint8_t sextants[6] = {};
};

// Fills table for windows (1 to maxSignatures; a few milliseconds each);
// does nothing when it already holds them.
void buildSignatureTable(SignatureTable& table, const std::vector<ColourWindow>& windows);

// What one pass gives: per pixel its signature bits, and per row and per
// column the bits of any pixel in them, from which each signature's
// foreground box follows.
struct SignatureBits {
  cv::Mat bits;                 // 8-bit, one channel, the frame's size
  std::vector<uint8_t> rowAny;  // per row
  std::vector<uint8_t> columnAny;  // per column
};

// Writes the signature bits of frame (8-bit blue-green-red) into out; with
// copy, frame is copied into *copy (created with frame's size and type) in
// the same pass, a row at a time.
void signatureBitsOf(const cv::Mat& frame, const SignatureTable& table, SignatureBits& out, cv::Mat* copy = nullptr);

// The box of the pixels whose bit `bit` is set in bits (empty when none).
cv::Rect signatureBox(const SignatureBits& bits, int bit);

#endif

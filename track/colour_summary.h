// The colour tables' summary, tested on sixteen pixels at once: which pixels
// may pass some window, so that the tables are read only for those. Shared
// by the one-window row kernel and the several-signature pass, whose tables
// carry the same summary fields (vLow, vHigh, dLow, dHigh, sextants).
#ifndef HUEPILOT_COLOUR_SUMMARY_H
#define HUEPILOT_COLOUR_SUMMARY_H

#include <cstdint>

#include <opencv2/core/hal/intrin.hpp>

#if CV_SIMD128

// The summary's bounds, each broadcast to every lane.
struct ColourSummaryLanes {
  cv::v_uint8x16 vLow, vHigh, dLow, dHigh;
  cv::v_uint8x16 sextant[6];
};

template <class Summary>
ColourSummaryLanes colourSummaryLanes(const Summary& t) {
  ColourSummaryLanes lanes;
  lanes.vLow = cv::v_setall_u8(t.vLow);
  lanes.vHigh = cv::v_setall_u8(t.vHigh);
  lanes.dLow = cv::v_setall_u8(t.dLow);
  lanes.dHigh = cv::v_setall_u8(t.dHigh);
  for (int k = 0; k < 6; ++k) lanes.sextant[k] = cv::v_setall_u8(t.sextants[k]);
  return lanes;
}

// One block's pixels from b, g, r: their value v = max, their spread
// d = max - min, which channel is largest (ties to r, then g), and 0xFF in
// the lanes that may pass (v and d within the bounds, a hue sextant let
// through).
struct ColourSummaryBlock {
  cv::v_uint8x16 v, d, rLargest, gLargest, maybe;
};

inline ColourSummaryBlock testColourSummary(const ColourSummaryLanes& s, const cv::v_uint8x16& b,
                                            const cv::v_uint8x16& g, const cv::v_uint8x16& r) {
  using cv::v_uint8x16;
  ColourSummaryBlock block;
  block.v = cv::v_max(cv::v_max(b, g), r);
  block.d = block.v - cv::v_min(cv::v_min(b, g), r);
  const v_uint8x16 inBounds = (block.v >= s.vLow) & (block.v <= s.vHigh) & (block.d >= s.dLow) & (block.d <= s.dHigh);
  block.rLargest = block.v == r;
  block.gLargest = (block.v == g) & ~block.rLargest;
  const v_uint8x16 upper = cv::v_select(block.rLargest, g >= b, cv::v_select(block.gLargest, b >= r, r >= g));
  const v_uint8x16 hue = cv::v_select(block.rLargest, cv::v_select(upper, s.sextant[1], s.sextant[0]),
                                      cv::v_select(block.gLargest, cv::v_select(upper, s.sextant[3], s.sextant[2]),
                                                   cv::v_select(upper, s.sextant[5], s.sextant[4])));
  block.maybe = hue & inBounds;
  return block;
}

#endif

#endif

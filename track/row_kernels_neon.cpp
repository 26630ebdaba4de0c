// The NEON forms of the row kernels: on armhf built with -mfpu=neon alone
// and run only where the processor has NEON (rowKernelFormRuns); on arm64,
// where NEON (ASIMD) is part of the architecture, always. Each leaves the
// last few pixels of a row to the portable form.
#include <arm_neon.h>

#include "track/row_kernels.h"

namespace neon {

namespace {

// Whether any lane of m is set.
inline bool any(uint8x16_t m) {
#ifdef __aarch64__
  return vmaxvq_u8(m) != 0;
#else
  const uint32x4_t w = vreinterpretq_u32_u8(m);
  const uint32x2_t folded = vorr_u32(vget_low_u32(w), vget_high_u32(w));
  return (vget_lane_u32(folded, 0) | vget_lane_u32(folded, 1)) != 0;
#endif
}

}  // namespace

void colourWindowRow(const uint8_t* bgr, int count, const ColourIntervals& t, uint8_t* out) {
  int i = 0;
  uint8_t vs[16], ds[16];
  uint16_t xs[16];
  const uint8x16_t one = vdupq_n_u8(1), three = vdupq_n_u8(3), five = vdupq_n_u8(5), zero = vdupq_n_u8(0);
  const uint8x16_t vLow = vdupq_n_u8(t.vLow), vHigh = vdupq_n_u8(t.vHigh);
  const uint8x16_t dLow = vdupq_n_u8(t.dLow), dHigh = vdupq_n_u8(t.dHigh);
  uint8x16_t sextant[6];
  for (int k = 0; k < 6; ++k) sextant[k] = vdupq_n_u8(t.sextants[k]);
  for (; i + 16 <= count; i += 16) {
    const uint8x16x3_t p = vld3q_u8(bgr + 3 * i);
    const uint8x16_t b = p.val[0], g = p.val[1], r = p.val[2];
    const uint8x16_t v = vmaxq_u8(vmaxq_u8(b, g), r);
    const uint8x16_t d = vsubq_u8(v, vminq_u8(vminq_u8(b, g), r));
    // The summary first (track/row_kernels.h), as the portable form has it.
    const uint8x16_t inBounds = vandq_u8(vandq_u8(vcgeq_u8(v, vLow), vcleq_u8(v, vHigh)),
                                         vandq_u8(vcgeq_u8(d, dLow), vcleq_u8(d, dHigh)));
    if (!any(inBounds)) {
      vst1q_u8(out + i, zero);
      continue;
    }
    // Ties go to r, then g.
    const uint8x16_t rLargest = vceqq_u8(v, r);
    const uint8x16_t gLargest = vbicq_u8(vceqq_u8(v, g), rLargest);
    const uint8x16_t upper = vbslq_u8(rLargest, vcgeq_u8(g, b), vbslq_u8(gLargest, vcgeq_u8(b, r), vcgeq_u8(r, g)));
    const uint8x16_t hue = vbslq_u8(rLargest, vbslq_u8(upper, sextant[1], sextant[0]),
                                    vbslq_u8(gLargest, vbslq_u8(upper, sextant[3], sextant[2]),
                                             vbslq_u8(upper, sextant[5], sextant[4])));
    const uint8x16_t maybe = vandq_u8(hue, inBounds);
    vst1q_u8(out + i, zero);
    if (!any(maybe)) continue;
    // n + d is g - b + d, b - r + 3d or r - g + 5d: modulo 2^16 until the
    // sum, which lies in [0, 1530].
    const uint8x16_t plus = vbslq_u8(rLargest, g, vbslq_u8(gLargest, b, r));
    const uint8x16_t minus = vbslq_u8(rLargest, b, vbslq_u8(gLargest, r, g));
    const uint8x16_t times = vbslq_u8(rLargest, one, vbslq_u8(gLargest, three, five));
    vst1q_u16(xs, vmlal_u8(vsubl_u8(vget_low_u8(plus), vget_low_u8(minus)), vget_low_u8(times), vget_low_u8(d)));
    vst1q_u16(xs + 8,
              vmlal_u8(vsubl_u8(vget_high_u8(plus), vget_high_u8(minus)), vget_high_u8(times), vget_high_u8(d)));
    vst1q_u8(vs, v);
    vst1q_u8(ds, d);
    // The intervals are looked up per pixel (NEON has no gather), only for
    // the pixels that may pass: the narrowed mask holds four bits a lane.
    uint64_t lanes = vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(maybe), 4)), 0);
    for (; lanes; lanes &= lanes - 1) {
      const int bit = __builtin_ctzll(lanes);
      lanes &= ~(0xEull << bit);  // the lane's other three bits; the loop clears the first
      const int k = bit / 4;
      out[i + k] = static_cast<uint8_t>(-static_cast<int>(passesColourIntervals(t, vs[k], ds[k], xs[k])));
    }
  }
  portable::colourWindowRowScalar(bgr + 3 * i, count - i, t, out + i);
}

void addRowCounts(uint8_t* counts, const uint8_t* row, int width) {
  int x = 0;
  const uint8x16_t one = vdupq_n_u8(1);
  for (; x + 16 <= width; x += 16) {
    vst1q_u8(counts + x, vaddq_u8(vld1q_u8(counts + x), vandq_u8(vld1q_u8(row + x), one)));
  }
  portable::addRowCounts(counts + x, row + x, width - x);
}

void slideRowCounts(uint8_t* counts, const uint8_t* add, const uint8_t* drop, int width) {
  int x = 0;
  const uint8x16_t one = vdupq_n_u8(1);
  for (; x + 16 <= width; x += 16) {
    const uint8x16_t more = vandq_u8(vld1q_u8(add + x), one), less = vandq_u8(vld1q_u8(drop + x), one);
    vst1q_u8(counts + x, vsubq_u8(vaddq_u8(vld1q_u8(counts + x), more), less));
  }
  portable::slideRowCounts(counts + x, add + x, drop + x, width - x);
}

void majorityOfSeven(const uint8_t* c, uint8_t* out, int width) {
  int x = 0;
  const uint8x16_t majority = vdupq_n_u8(25);
  for (; x + 16 <= width; x += 16) {
    uint8x16_t sum = vld1q_u8(c + x);
    for (int k = 1; k < 7; ++k) sum = vaddq_u8(sum, vld1q_u8(c + x + k));
    vst1q_u8(out + x, vcgeq_u8(sum, majority));  // 0xFF where at least 25
  }
  portable::majorityOfSeven(c + x, out + x, width - x);
}

}  // namespace neon

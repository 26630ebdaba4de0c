// The NEON forms of the row kernels, built with -mfpu=neon on armhf alone
// and run only where the processor has NEON (neonRowKernels). Each leaves
// the last few pixels of a row to the portable form.
#include <arm_neon.h>

#include "track/row_kernels.h"

namespace neon {

void colourWindowRow(const uint8_t* bgr, int count, const ColourIntervals& t, uint8_t* out) {
  int i = 0;
  uint8_t vs[16], ds[16];
  uint16_t xs[16];
  const uint8x16_t one = vdupq_n_u8(1), three = vdupq_n_u8(3), five = vdupq_n_u8(5);
  for (; i + 16 <= count; i += 16) {
    const uint8x16x3_t p = vld3q_u8(bgr + 3 * i);
    const uint8x16_t b = p.val[0], g = p.val[1], r = p.val[2];
    const uint8x16_t v = vmaxq_u8(vmaxq_u8(b, g), r);
    const uint8x16_t d = vsubq_u8(v, vminq_u8(vminq_u8(b, g), r));
    // Ties go to r, then g: n + d is g - b + d, b - r + 3d or r - g + 5d.
    const uint8x16_t rLargest = vceqq_u8(v, r);
    const uint8x16_t gLargest = vbicq_u8(vceqq_u8(v, g), rLargest);
    const uint8x16_t plus = vbslq_u8(rLargest, g, vbslq_u8(gLargest, b, r));
    const uint8x16_t minus = vbslq_u8(rLargest, b, vbslq_u8(gLargest, r, g));
    const uint8x16_t times = vbslq_u8(rLargest, one, vbslq_u8(gLargest, three, five));
    // Modulo 2^16 until the sum, which lies in [0, 1530].
    const uint16x8_t low = vmlal_u8(vsubl_u8(vget_low_u8(plus), vget_low_u8(minus)), vget_low_u8(times), vget_low_u8(d));
    const uint16x8_t high =
        vmlal_u8(vsubl_u8(vget_high_u8(plus), vget_high_u8(minus)), vget_high_u8(times), vget_high_u8(d));
    vst1q_u8(vs, v);
    vst1q_u8(ds, d);
    vst1q_u16(xs, low);
    vst1q_u16(xs + 8, high);
    // The intervals are looked up per pixel: NEON has no gather.
    for (int k = 0; k < 16; ++k) out[i + k] = passesColourIntervals(t, vs[k], ds[k], xs[k]) ? 255 : 0;
  }
  portable::colourWindowRow(bgr + 3 * i, count - i, t, out + i);
}

void addRowCounts(uint8_t* counts, const uint8_t* row, int width) {
  int x = 0;
  for (; x + 16 <= width; x += 16) vst1q_u8(counts + x, vaddq_u8(vld1q_u8(counts + x), vld1q_u8(row + x)));
  portable::addRowCounts(counts + x, row + x, width - x);
}

void slideRowCounts(uint8_t* counts, const uint8_t* add, const uint8_t* drop, int width) {
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    vst1q_u8(counts + x, vsubq_u8(vaddq_u8(vld1q_u8(counts + x), vld1q_u8(add + x)), vld1q_u8(drop + x)));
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

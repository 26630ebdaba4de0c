#include "track/row_kernels.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <opencv2/core.hpp>
#include <opencv2/core/hal/intrin.hpp>

#include "track/colour_summary.h"

#ifdef HUEPILOT_NEON_KERNELS
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

bool rowKernelFormRuns(RowKernelForm form) {
  switch (form) {
    case RowKernelForm::portable:
      return true;
#ifdef HUEPILOT_X86_KERNELS
    case RowKernelForm::sse2:
      return true;  // part of x86-64 itself
    case RowKernelForm::avx2:
      return __builtin_cpu_supports("avx2");
#endif
#ifdef HUEPILOT_NEON_KERNELS
    case RowKernelForm::neon:
#ifdef __aarch64__
      return (getauxval(AT_HWCAP) & HWCAP_ASIMD) != 0;
#else
      return (getauxval(AT_HWCAP) & HWCAP_NEON) != 0;
#endif
#endif
    default:
      return false;
  }
}

const char* rowKernelFormName(RowKernelForm form) {
  switch (form) {
    case RowKernelForm::sse2:
      return "SSE2";
    case RowKernelForm::avx2:
      return "AVX2";
    case RowKernelForm::neon:
      return "NEON";
    default:
      return "portable";
  }
}

RowKernelForm rowKernelForm() {
  static const RowKernelForm chosen = [] {
    const char* portableOnly = std::getenv("HUEPILOT_PORTABLE");
    if (portableOnly && std::strcmp(portableOnly, "1") == 0) return RowKernelForm::portable;
    for (RowKernelForm form : {RowKernelForm::avx2, RowKernelForm::sse2, RowKernelForm::neon}) {
      if (rowKernelFormRuns(form)) return form;
    }
    return RowKernelForm::portable;
  }();
  return chosen;
}

RowKernels rowKernelsOf(RowKernelForm form) {
  RowKernels kernels = {portable::colourWindowRow, portable::addRowCounts, portable::slideRowCounts,
                        portable::majorityOfSeven, portable::maskRowOnes, portable::pullBitRow,
                        portable::nonzeroSpanRow};
  switch (form) {
#ifdef HUEPILOT_X86_KERNELS
    case RowKernelForm::sse2:
      // The median's loops are SSE2 already, as the compiler vectorises them.
      kernels.colourWindowRow = sse2::colourWindowRow;
      break;
    case RowKernelForm::avx2:
      kernels = {avx2::colourWindowRow, avx2::addRowCounts, avx2::slideRowCounts, avx2::majorityOfSeven,
                 avx2::maskRowOnes, avx2::pullBitRow, avx2::nonzeroSpanRow};
      break;
#endif
#ifdef HUEPILOT_NEON_KERNELS
    case RowKernelForm::neon:
      // The rest (row counts, plane pull, spans) are the portable forms,
      // NEON through OpenCV's intrinsics. Set one by one: a shorter brace
      // list would leave the other members null.
      kernels.colourWindowRow = neon::colourWindowRow;
      kernels.addRowCounts = neon::addRowCounts;
      kernels.slideRowCounts = neon::slideRowCounts;
      kernels.majorityOfSeven = neon::majorityOfSeven;
      break;
#endif
    case RowKernelForm::portable:
      break;
    default:
      return RowKernels{nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  }
  return kernels;
}

namespace {

// The slopes a (in 512ths) of the lines through 0 under and over the
// intervals [from(i), to(i)], i = 0 to 255: floor(i * under / 512) <= from(i)
// and floor(i * over / 512) >= to(i) wherever an interval is given.
struct Slopes {
  unsigned under = 0xFFFF, over = 0;
  void take(int i, int from, int to) {
    if (i == 0) return;  // the line passes through 0, under and over every interval at 0
    // The largest a with i * a < (from + 1) * 512, the smallest with i * a >= to * 512.
    under = std::min(under, static_cast<unsigned>(((from + 1) * 512 + i - 1) / i - 1));
    over = std::max(over, static_cast<unsigned>((to * 512 + i - 1) / i));
  }
};

// The slopes of the lines inside the intervals [from(i), to(i)] for i in
// [first, last]: floor(i * low / 512) >= from(i) and
// floor(i * high / 512) <= to(i). An empty interval there leaves no line
// inside, and then no i > 0 gets any d between them. At i = 0 both lines
// give 0, which lies in the interval of 0 whenever 0 is within the bounds:
// a pixel that passes has d = 0 (so v = 0) or n + d = 0 there.
struct InnerSlopes {
  unsigned low = 0, high = 0xFFFF;
  bool empty = false;
  void take(int i, const RowInterval& interval, int highest) {
    if (interval.from > highest) {
      empty = true;
      return;
    }
    if (i == 0) return;
    low = std::max(low, static_cast<unsigned>((interval.from * 512 + i - 1) / i));
    high = std::min(high, static_cast<unsigned>(((interval.from + interval.span + 1) * 512 + i - 1) / i - 1));
  }
  void store(uint16_t& lowOut, uint16_t& highOut) const {
    lowOut = static_cast<uint16_t>(empty ? 0xFFFF : std::min(low, 0xFFFFu));
    highOut = static_cast<uint16_t>(empty ? 0 : high);
  }
};

// The lines round the intervals that pass at all, and inside them.
void fitLines(ColourIntervals& t) {
  Slopes d, x;
  InnerSlopes dInner, xInner;
  for (int i = 0; i < 256; ++i) {
    const RowInterval& vs = t.valueSaturation[i];
    if (vs.from <= 255) d.take(i, vs.from, vs.from + vs.span);
    if (i >= t.vLow && i <= t.vHigh) dInner.take(i, vs, 255);
    int from = 0x10000, to = -1;
    for (const RowInterval& h : t.hue[i]) {
      if (h.from > 6 * 255) continue;  // empty
      from = std::min<int>(from, h.from);
      to = std::max<int>(to, h.from + h.span);
    }
    if (to >= 0) x.take(i, from, to);
    if (i >= t.dLow && i <= t.dHigh) xInner.take(i, t.hue[i][0], 6 * 255);
  }
  // No interval at all: lines that let nothing through matter not, the
  // summary already does.
  t.dUnder = static_cast<uint16_t>(std::min(d.under, 0xFFFFu));
  t.dOver = static_cast<uint16_t>(std::min(d.over, 0xFFFFu));
  t.xUnder = static_cast<uint16_t>(std::min(x.under, 0xFFFFu));
  t.xOver = static_cast<uint16_t>(std::min(x.over, 0xFFFFu));
  dInner.store(t.dInnerLow, t.dInnerHigh);
  xInner.store(t.xInnerLow, t.xInnerHigh);
}

}  // namespace

void summariseColourIntervals(ColourIntervals& t) {
  // By d: the sextants in which some n + d passes hue.
  uint8_t hueSextants[256] = {};
  for (int d = 0; d < 256; ++d) {
    for (int x = 0; x <= 6 * d; ++x) {
      if (!inRowInterval(t.hue[d][0], x) && !inRowInterval(t.hue[d][1], x)) continue;
      const int sextant = x < d ? 0 : x <= 2 * d ? 1 : x < 3 * d ? 2 : x <= 4 * d ? 3 : x < 5 * d ? 4 : 5;
      hueSextants[d] = static_cast<uint8_t>(hueSextants[d] | 1 << sextant);
    }
  }
  int vLow = 255, vHigh = 0, dLow = 255, dHigh = 0, sextants = 0;
  for (int v = 0; v < 256; ++v) {
    for (int d = 0; d <= v; ++d) {
      if (!inRowInterval(t.valueSaturation[v], d) || !hueSextants[d]) continue;
      vLow = std::min(vLow, v);
      vHigh = std::max(vHigh, v);
      dLow = std::min(dLow, d);
      dHigh = std::max(dHigh, d);
      sextants |= hueSextants[d];
    }
  }
  if (!sextants) vLow = 1, vHigh = 0;  // nothing passes: no v is in [1, 0]
  t.vLow = static_cast<uint8_t>(vLow);
  t.vHigh = static_cast<uint8_t>(vHigh);
  t.dLow = static_cast<uint8_t>(dLow);
  t.dHigh = static_cast<uint8_t>(dHigh);
  for (int k = 0; k < 6; ++k) t.sextants[k] = (sextants >> k & 1) ? 0xFF : 0;
  fitLines(t);
}

namespace portable {

void colourWindowRowScalar(const uint8_t* bgr, int count, const ColourIntervals& t, uint8_t* out) {
  for (int i = 0; i < count; ++i, bgr += 3) {
    const int b = bgr[0], g = bgr[1], r = bgr[2];
    const int v = std::max(std::max(b, g), r);
    const int d = v - std::min(std::min(b, g), r);
    // n + d, the hue's number moved up to start at 0, chosen by masks
    // rather than branches. Ties go to r, then g.
    const int rLargest = -(v == r), gLargest = -(v == g) & ~rLargest;
    const int x = (rLargest & (g - b + d)) | (gLargest & (b - r + 3 * d)) | (~(rLargest | gLargest) & (r - g + 5 * d));
    out[i] = static_cast<uint8_t>(-static_cast<int>(passesColourIntervals(t, v, d, x)));
  }
}

void colourWindowRow(const uint8_t* bgr, int count, const ColourIntervals& t, uint8_t* out) {
  int i = 0;
#if CV_SIMD128
  // Sixteen pixels at a time through the summary; the intervals only where
  // one of them may pass.
  using cv::v_uint8x16;
  const ColourSummaryLanes summary = colourSummaryLanes(t);
  const v_uint8x16 one = cv::v_setall_u8(1), three = cv::v_setall_u8(3), five = cv::v_setall_u8(5);
  uint8_t vs[16], ds[16];
  uint16_t xs[16];
  for (; i + 16 <= count; i += 16) {
    v_uint8x16 b, g, r;
    cv::v_load_deinterleave(bgr + 3 * i, b, g, r);
    const ColourSummaryBlock block = testColourSummary(summary, b, g, r);
    const v_uint8x16 &v = block.v, &d = block.d, &rLargest = block.rLargest, &gLargest = block.gLargest;
    const v_uint8x16& maybe = block.maybe;
    cv::v_store(out + i, cv::v_setzero_u8());
    if (!cv::v_check_any(maybe)) continue;
    // n + d as in colourWindowRowScalar, modulo 2^16 until the sum, which
    // lies in [0, 1530].
    const v_uint8x16 plus = cv::v_select(rLargest, g, cv::v_select(gLargest, b, r));
    const v_uint8x16 minus = cv::v_select(rLargest, b, cv::v_select(gLargest, r, g));
    const v_uint8x16 times = cv::v_select(rLargest, one, cv::v_select(gLargest, three, five));
    cv::v_uint16x8 plusLow, plusHigh, minusLow, minusHigh, timesLow, timesHigh, dLowHalf, dHighHalf;
    cv::v_expand(plus, plusLow, plusHigh);
    cv::v_expand(minus, minusLow, minusHigh);
    cv::v_expand(times, timesLow, timesHigh);
    cv::v_expand(d, dLowHalf, dHighHalf);
    cv::v_store(xs, cv::v_add_wrap(cv::v_sub_wrap(plusLow, minusLow), cv::v_mul_wrap(timesLow, dLowHalf)));
    cv::v_store(xs + 8, cv::v_add_wrap(cv::v_sub_wrap(plusHigh, minusHigh), cv::v_mul_wrap(timesHigh, dHighHalf)));
    cv::v_store(vs, v);
    cv::v_store(ds, d);
    // Only the pixels that may pass: a few in a block, where it has any.
    for (unsigned lanes = static_cast<unsigned>(cv::v_signmask(maybe)); lanes; lanes &= lanes - 1) {
      const int k = __builtin_ctz(lanes);
      out[i + k] = static_cast<uint8_t>(-static_cast<int>(passesColourIntervals(t, vs[k], ds[k], xs[k])));
    }
  }
#endif
  colourWindowRowScalar(bgr + 3 * i, count - i, t, out + i);
}

void addRowCounts(uint8_t* __restrict counts, const uint8_t* __restrict row, int width) {
  for (int x = 0; x < width; ++x) counts[x] = static_cast<uint8_t>(counts[x] + (row[x] & 1));
}

void slideRowCounts(uint8_t* __restrict counts, const uint8_t* __restrict add, const uint8_t* __restrict drop,
                    int width) {
  for (int x = 0; x < width; ++x) counts[x] = static_cast<uint8_t>(counts[x] + (add[x] & 1) - (drop[x] & 1));
}

void majorityOfSeven(const uint8_t* __restrict c, uint8_t* __restrict out, int width) {
  for (int x = 0; x < width; ++x) {
    // At most 49: the sum fits in 8 bits, which keeps the loop in byte lanes.
    const uint8_t sum = static_cast<uint8_t>(c[x] + c[x + 1] + c[x + 2] + c[x + 3] + c[x + 4] + c[x + 5] + c[x + 6]);
    out[x] = sum >= 25 ? 255 : 0;
  }
}

int maskRowOnes(const uint8_t* row, int width) {
  int x = 0, ones = 0;
#if CV_SIMD128
  // Four sixteen-byte parts of 0s and 1s added (at most 4 a lane), then summed.
  const cv::v_uint8x16 one = cv::v_setall_u8(1);
  for (; x + 64 <= width; x += 64) {
    const cv::v_uint8x16 sum = (cv::v_load(row + x) & one) + (cv::v_load(row + x + 16) & one) +
                               (cv::v_load(row + x + 32) & one) + (cv::v_load(row + x + 48) & one);
    ones += static_cast<int>(cv::v_reduce_sum(sum));
  }
#endif
  for (; x < width; ++x) ones += row[x] & 1;
  return ones;
}

int pullBitRow(const uint8_t* bits, int count, uint8_t bit, uint8_t* out) {
  int x = 0, pulled = 0;
#if CV_SIMD128
  // Sixteen pixels a test; only blocks with the bit are written and counted.
  const cv::v_uint8x16 plane = cv::v_setall_u8(bit), zero = cv::v_setzero_u8();
  for (; x + 16 <= count; x += 16) {
    const cv::v_uint8x16 set = (cv::v_load(bits + x) & plane) != zero;
    if (!cv::v_check_any(set)) continue;
    cv::v_store(out + x, set);
    pulled += static_cast<int>(cv::v_reduce_sum(set & cv::v_setall_u8(1)));
  }
#endif
  for (; x < count; ++x) {
    if (!(bits[x] & bit)) continue;
    out[x] = 255;
    ++pulled;
  }
  return pulled;
}

// Sixty-four bytes a test while the row is empty, then sixteen at a time
// from each end, as a row of a frame-filling blob has them near its ends.
bool nonzeroSpanRow(const uint8_t* row, int count, int& left, int& right) {
  int x = 0;
#if CV_SIMD128
  const cv::v_uint8x16 zero = cv::v_setzero_u8();
  for (; x + 64 <= count; x += 64) {
    const cv::v_uint8x16 any =
        cv::v_load(row + x) | cv::v_load(row + x + 16) | cv::v_load(row + x + 32) | cv::v_load(row + x + 48);
    if (cv::v_check_any(any != zero)) break;
  }
  for (; x + 16 <= count && !cv::v_check_any(cv::v_load(row + x) != zero); x += 16) {
  }
#endif
  while (x < count && !row[x]) ++x;
  if (x >= count) return false;
  left = x;
  int end = count;
#if CV_SIMD128
  for (; end - 16 > x && !cv::v_check_any(cv::v_load(row + end - 16) != zero); end -= 16) {
  }
#endif
  while (!row[end - 1]) --end;
  right = end - 1;
  return true;
}

}  // namespace portable

namespace {

// The kernels of the form the frames use, looked up once.
const RowKernels& chosenKernels() {
  static const RowKernels kernels = rowKernelsOf(rowKernelForm());
  return kernels;
}

}  // namespace

void colourWindowRow(const uint8_t* bgr, int count, const ColourIntervals& t, uint8_t* out) {
  chosenKernels().colourWindowRow(bgr, count, t, out);
}

void addRowCounts(uint8_t* counts, const uint8_t* row, int width) { chosenKernels().addRowCounts(counts, row, width); }

void slideRowCounts(uint8_t* counts, const uint8_t* add, const uint8_t* drop, int width) {
  chosenKernels().slideRowCounts(counts, add, drop, width);
}

void majorityOfSeven(const uint8_t* c, uint8_t* out, int width) { chosenKernels().majorityOfSeven(c, out, width); }

int maskRowOnes(const uint8_t* row, int width) { return chosenKernels().maskRowOnes(row, width); }

int pullBitRow(const uint8_t* bits, int count, uint8_t bit, uint8_t* out) {
  return chosenKernels().pullBitRow(bits, count, bit, out);
}

bool nonzeroSpanRow(const uint8_t* row, int count, int& left, int& right) {
  return chosenKernels().nonzeroSpanRow(row, count, left, right);
}

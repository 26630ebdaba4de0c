// The x86-64 forms of the row kernels. The SSE2 form needs nothing beyond
// x86-64 itself; the AVX2 forms are compiled for AVX2 function by function
// (the target attribute), so that the build's flags stay those of every
// x86-64 processor, and they run only where the processor has AVX2
// (rowKernelFormRuns). Each leaves the last few pixels of a row to the
// portable form.
#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include <opencv2/core/hal/intrin.hpp>

#include "track/row_kernels.h"

namespace sse2 {
namespace {

// The summary's bounds and lines (track/row_kernels.h), each in every lane:
// the bounds in byte lanes, the lines' slopes in 16-bit lanes.
struct Summary {
  __m128i vLow, vWidth, dLow, dWidth, sextant[6];
  __m128i dUnder, dOver, xUnder, xOver, dInnerLow, dInnerHigh, xInnerLow, xInnerHigh;
};

Summary summaryOf(const ColourIntervals& t) {
  Summary s;
  auto bytes = [](int value) { return _mm_set1_epi8(static_cast<char>(value)); };
  auto words = [](int value) { return _mm_set1_epi16(static_cast<short>(value)); };
  s.vLow = bytes(t.vLow), s.vWidth = bytes(t.vHigh - t.vLow);
  s.dLow = bytes(t.dLow), s.dWidth = bytes(t.dHigh - t.dLow);
  for (int k = 0; k < 6; ++k) s.sextant[k] = bytes(t.sextants[k]);
  s.dUnder = words(t.dUnder), s.dOver = words(t.dOver), s.xUnder = words(t.xUnder), s.xOver = words(t.xOver);
  s.dInnerLow = words(t.dInnerLow), s.dInnerHigh = words(t.dInnerHigh);
  s.xInnerLow = words(t.xInnerLow), s.xInnerHigh = words(t.xInnerHigh);
  return s;
}

// mask ? a : b, bytewise (SSE2 has no blend).
inline __m128i select(__m128i mask, __m128i a, __m128i b) {
  return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

inline __m128i atLeast(__m128i a, __m128i b) { return _mm_cmpeq_epi8(_mm_max_epu8(a, b), a); }

// 0xFF where low <= x <= low + width, in unsigned bytes.
inline __m128i inRange(__m128i x, __m128i low, __m128i width) {
  const __m128i above = _mm_sub_epi8(x, low);
  return _mm_cmpeq_epi8(_mm_min_epu8(above, width), above);
}

// 0xFFFF in the 16-bit lanes where y < f(i, low) or y > f(i, high), with
// f(i, a) = floor(i * a / 512) and i given as i * 128; every number is
// below 2^15, so that signed comparisons are exact.
inline __m128i outsideLines(__m128i i128, __m128i y, __m128i low, __m128i high) {
  return _mm_or_si128(_mm_cmpgt_epi16(_mm_mulhi_epu16(i128, low), y), _mm_cmpgt_epi16(y, _mm_mulhi_epu16(i128, high)));
}

// 16 pixels' v, d, hue number x = n + d (16-bit, two halves), 0xFF where
// they may pass, and 0xFF where they pass for sure.
struct Block {
  __m128i v, d, maybe, certain;
  __m128i x[2];
};

// The bounds, the sextants, then the lines round and inside the intervals.
Block summarise(const Summary& s, const uint8_t* bgr) {
  cv::v_uint8x16 bv, gv, rv;
  cv::v_load_deinterleave(bgr, bv, gv, rv);  // OpenCV's SSE2 form of the deinterleave
  const __m128i b = bv.val, g = gv.val, r = rv.val, zero = _mm_setzero_si128();
  Block block;
  block.v = _mm_max_epu8(_mm_max_epu8(b, g), r);
  block.d = _mm_sub_epi8(block.v, _mm_min_epu8(_mm_min_epu8(b, g), r));
  block.certain = zero;
  block.maybe = _mm_and_si128(inRange(block.v, s.vLow, s.vWidth), inRange(block.d, s.dLow, s.dWidth));
  if (!_mm_movemask_epi8(block.maybe)) return block;
  const __m128i rLargest = _mm_cmpeq_epi8(block.v, r);  // ties go to r, then g
  const __m128i gLargest = _mm_andnot_si128(rLargest, _mm_cmpeq_epi8(block.v, g));
  const __m128i upper = select(rLargest, atLeast(g, b), select(gLargest, atLeast(b, r), atLeast(r, g)));
  const __m128i hue = select(rLargest, select(upper, s.sextant[1], s.sextant[0]),
                             select(gLargest, select(upper, s.sextant[3], s.sextant[2]),
                                    select(upper, s.sextant[5], s.sextant[4])));
  block.maybe = _mm_and_si128(block.maybe, hue);
  if (!_mm_movemask_epi8(block.maybe)) return block;
  // x = plus - minus + times * d, modulo 2^16 until the sum, in [0, 1530].
  const __m128i plus = select(rLargest, g, select(gLargest, b, r));
  const __m128i minus = select(rLargest, b, select(gLargest, r, g));
  const __m128i times = select(rLargest, _mm_set1_epi8(1), select(gLargest, _mm_set1_epi8(3), _mm_set1_epi8(5)));
  __m128i outside[2], inside[2];
  for (int half = 0; half < 2; ++half) {
    auto wide = [half, zero](__m128i bytes) {
      return half ? _mm_unpackhi_epi8(bytes, zero) : _mm_unpacklo_epi8(bytes, zero);
    };
    const __m128i d = wide(block.d), v128 = _mm_slli_epi16(wide(block.v), 7), d128 = _mm_slli_epi16(d, 7);
    const __m128i x = _mm_add_epi16(_mm_sub_epi16(wide(plus), wide(minus)), _mm_mullo_epi16(wide(times), d));
    block.x[half] = x;
    outside[half] = _mm_or_si128(outsideLines(v128, d, s.dUnder, s.dOver), outsideLines(d128, x, s.xUnder, s.xOver));
    inside[half] = _mm_or_si128(outsideLines(v128, d, s.dInnerLow, s.dInnerHigh),
                                outsideLines(d128, x, s.xInnerLow, s.xInnerHigh));
  }
  block.maybe = _mm_andnot_si128(_mm_packs_epi16(outside[0], outside[1]), block.maybe);
  block.certain = _mm_andnot_si128(_mm_packs_epi16(inside[0], inside[1]), block.maybe);
  return block;
}

}  // namespace

// 16 pixels at a time: the summary and the lines round and inside the
// intervals decide most pixels in vector registers; the intervals are read
// (one pixel at a time: SSE2 has no gather) only for the few pixels near an
// interval's end.
void colourWindowRow(const uint8_t* bgr, int count, const ColourIntervals& t, uint8_t* out) {
  int i = 0;
  if (t.vLow <= t.vHigh && t.dLow <= t.dHigh) {  // else no colour passes
    const Summary s = summaryOf(t);
    alignas(16) uint8_t vs[16], ds[16];
    alignas(16) uint16_t xs[16];
    for (; i + 16 <= count; i += 16) {
      const Block block = summarise(s, bgr + 3 * i);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), block.certain);
      unsigned undecided = static_cast<unsigned>(_mm_movemask_epi8(_mm_andnot_si128(block.certain, block.maybe)));
      if (!undecided) continue;
      _mm_store_si128(reinterpret_cast<__m128i*>(vs), block.v);
      _mm_store_si128(reinterpret_cast<__m128i*>(ds), block.d);
      _mm_store_si128(reinterpret_cast<__m128i*>(xs), block.x[0]);
      _mm_store_si128(reinterpret_cast<__m128i*>(xs + 8), block.x[1]);
      for (; undecided; undecided &= undecided - 1) {
        const int k = __builtin_ctz(undecided);
        out[i + k] = static_cast<uint8_t>(-static_cast<int>(passesColourIntervals(t, vs[k], ds[k], xs[k])));
      }
    }
  }
  portable::colourWindowRowScalar(bgr + 3 * i, count - i, t, out + i);
}

}  // namespace sse2

namespace avx2 {
namespace {

// The byte shuffles that take channel c of 16 pixels (48 bytes) out of
// their three 16-byte parts: masks[c][part], the same in both halves of a
// register, 0x80 (a zero) for the lanes whose byte lies in another part.
struct Deinterleave {
  alignas(32) uint8_t masks[3][3][32];
  Deinterleave() {
    for (int c = 0; c < 3; ++c) {
      for (int part = 0; part < 3; ++part) {
        for (int lane = 0; lane < 32; ++lane) {
          const int byte = 3 * (lane % 16) + c;
          masks[c][part][lane] = static_cast<uint8_t>(byte / 16 == part ? byte % 16 : 0x80);
        }
      }
    }
  }
};
const Deinterleave deinterleave;

__attribute__((target("avx2"))) inline __m256i channelPart(const __m256i parts[3], int c, int part) {
  return _mm256_shuffle_epi8(parts[part], _mm256_load_si256(reinterpret_cast<const __m256i*>(deinterleave.masks[c][part])));
}

__attribute__((target("avx2"))) inline __m256i channel(const __m256i parts[3], int c) {
  return _mm256_or_si256(_mm256_or_si256(channelPart(parts, c, 0), channelPart(parts, c, 1)), channelPart(parts, c, 2));
}

// Bytes 16 half to 16 half + 15 as 16-bit lanes.
__attribute__((target("avx2"))) inline __m256i wideHalf(__m256i bytes, int half) {
  return _mm256_cvtepu8_epi16(half ? _mm256_extracti128_si256(bytes, 1) : _mm256_castsi256_si128(bytes));
}

// a >= b on unsigned bytes, as 0xFF.
__attribute__((target("avx2"))) inline __m256i atLeast(__m256i a, __m256i b) {
  return _mm256_cmpeq_epi8(_mm256_max_epu8(a, b), a);
}

// 0xFFFFFFFF where the 32-bit x lies outside the interval entry (from in the
// low half, span in the high half).
__attribute__((target("avx2"))) inline __m256i outside(__m256i entry, __m256i x) {
  const __m256i low = _mm256_set1_epi32(0xFFFF);
  const __m256i from = _mm256_and_si256(entry, low), span = _mm256_srli_epi32(entry, 16);
  return _mm256_cmpgt_epi32(_mm256_and_si256(_mm256_sub_epi32(x, from), low), span);
}

// The summary's bounds (track/row_kernels.h), each in every lane.
struct Summary {
  bool lines;  // whether the lines below are tested
  __m256i vLow, vWidth, dLow, dWidth, sextant[6];
  __m256i dUnder, dOver, xUnder, xOver, dInnerLow, dInnerHigh, xInnerLow, xInnerHigh;  // in 16-bit lanes
};

// 32 pixels' v, d and hue number x = n + d (16-bit, in two halves), and
// 0xFF where the summary lets the pixel through.
struct Block {
  __m256i v, d, maybe, certain;  // certain: 0xFF where the pixel passes for sure
  __m256i x[2];
};

// 0xFF where low <= x <= low + width, in unsigned bytes (the summary is not
// empty, so that width = high - low does not wrap).
__attribute__((target("avx2"))) inline __m256i inRange(__m256i x, __m256i low, __m256i width) {
  const __m256i above = _mm256_sub_epi8(x, low);
  return _mm256_cmpeq_epi8(_mm256_min_epu8(above, width), above);
}

// The bounds and sextants of tables (ColourIntervals or SignatureRowTables,
// not empty) in every lane; the lines left out.
template <class Tables>
__attribute__((target("avx2"))) Summary boundsOf(const Tables& t) {
  Summary s;
  s.lines = false;
  s.vLow = _mm256_set1_epi8(static_cast<char>(t.vLow));
  s.vWidth = _mm256_set1_epi8(static_cast<char>(t.vHigh - t.vLow));
  s.dLow = _mm256_set1_epi8(static_cast<char>(t.dLow));
  s.dWidth = _mm256_set1_epi8(static_cast<char>(t.dHigh - t.dLow));
  for (int k = 0; k < 6; ++k) s.sextant[k] = _mm256_set1_epi8(static_cast<char>(t.sextants[k]));
  return s;
}

// f(i, a) = floor(i * a / 512) in 16-bit lanes, i below 256 given as i * 128.
__attribute__((target("avx2"))) inline __m256i line(__m256i i128, __m256i a) { return _mm256_mulhi_epu16(i128, a); }

// 0xFFFF in the 16-bit lanes where y < f(i, low) or y > f(i, high). Every
// number here is below 2^15, so that signed comparisons are exact.
__attribute__((target("avx2"))) inline __m256i outsideLines(__m256i i128, __m256i y, __m256i low, __m256i high) {
  return _mm256_or_si256(_mm256_cmpgt_epi16(line(i128, low), y), _mm256_cmpgt_epi16(y, line(i128, high)));
}

// In 16-bit lanes: 0xFFFF in outside where the pixel lies outside the lines
// round the intervals (so it fails), and in inside where it lies within the
// lines inside them (so it passes, being within the summary's bounds).
__attribute__((target("avx2"))) inline void testLines(const Summary& s, __m256i v, __m256i d, __m256i x,
                                                      __m256i& outside, __m256i& inside) {
  const __m256i v128 = _mm256_slli_epi16(v, 7), d128 = _mm256_slli_epi16(d, 7);
  outside = _mm256_or_si256(outsideLines(v128, d, s.dUnder, s.dOver), outsideLines(d128, x, s.xUnder, s.xOver));
  inside = _mm256_andnot_si256(
      _mm256_or_si256(outsideLines(v128, d, s.dInnerLow, s.dInnerHigh), outsideLines(d128, x, s.xInnerLow, s.xInnerHigh)),
      _mm256_set1_epi16(-1));
}

// Two registers of 16-bit masks (pixels 0-15, 16-31) as one of byte masks.
__attribute__((target("avx2"))) inline __m256i packMasks(__m256i first, __m256i second) {
  // The pack works within 128-bit halves; the permutation puts the pixels
  // back in order.
  return _mm256_permute4x64_epi64(_mm256_packs_epi16(first, second), 0xD8);
}

__attribute__((target("avx2"))) inline Block summarise(const Summary& s, const uint8_t* bgr) {
  const __m128i* in = reinterpret_cast<const __m128i*>(bgr);
  __m256i parts[3];
  for (int part = 0; part < 3; ++part) {
    parts[part] = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(in + part)),
                                          _mm_loadu_si128(in + 3 + part), 1);
  }
  const __m256i b = channel(parts, 0), g = channel(parts, 1), r = channel(parts, 2);
  Block block;
  block.v = _mm256_max_epu8(_mm256_max_epu8(b, g), r);
  block.d = _mm256_sub_epi8(block.v, _mm256_min_epu8(_mm256_min_epu8(b, g), r));
  // Most pixels of a scene fail v's or d's bounds: those blocks end here.
  block.maybe = _mm256_and_si256(inRange(block.v, s.vLow, s.vWidth), inRange(block.d, s.dLow, s.dWidth));
  block.certain = _mm256_setzero_si256();
  if (_mm256_testz_si256(block.maybe, block.maybe)) return block;
  const __m256i inBounds = block.maybe;
  // Ties go to r, then g; blendv takes its second operand where the mask is set.
  const __m256i rLargest = _mm256_cmpeq_epi8(block.v, r);
  const __m256i gLargest = _mm256_andnot_si256(rLargest, _mm256_cmpeq_epi8(block.v, g));
  const __m256i upper =
      _mm256_blendv_epi8(_mm256_blendv_epi8(atLeast(r, g), atLeast(b, r), gLargest), atLeast(g, b), rLargest);
  const __m256i hue = _mm256_blendv_epi8(
      _mm256_blendv_epi8(_mm256_blendv_epi8(s.sextant[4], s.sextant[5], upper),
                         _mm256_blendv_epi8(s.sextant[2], s.sextant[3], upper), gLargest),
      _mm256_blendv_epi8(s.sextant[0], s.sextant[1], upper), rLargest);
  block.maybe = _mm256_and_si256(hue, inBounds);
  if (_mm256_testz_si256(block.maybe, block.maybe)) return block;
  // x = plus - minus + times * d: g - b + d, b - r + 3d or r - g + 5d,
  // modulo 2^16 until the sum, which lies in [0, 1530].
  const __m256i plus = _mm256_blendv_epi8(_mm256_blendv_epi8(r, b, gLargest), g, rLargest);
  const __m256i minus = _mm256_blendv_epi8(_mm256_blendv_epi8(g, r, gLargest), b, rLargest);
  const __m256i times =
      _mm256_blendv_epi8(_mm256_blendv_epi8(_mm256_set1_epi8(5), _mm256_set1_epi8(3), gLargest), _mm256_set1_epi8(1),
                         rLargest);
  __m256i outside[2], inside[2];
  for (int half = 0; half < 2; ++half) {
    const __m256i d = wideHalf(block.d, half);
    block.x[half] = _mm256_add_epi16(_mm256_sub_epi16(wideHalf(plus, half), wideHalf(minus, half)),
                                     _mm256_mullo_epi16(wideHalf(times, half), d));
    if (s.lines) testLines(s, wideHalf(block.v, half), d, block.x[half], outside[half], inside[half]);
  }
  if (!s.lines) return block;
  block.maybe = _mm256_andnot_si256(packMasks(outside[0], outside[1]), block.maybe);
  block.certain = _mm256_and_si256(packMasks(inside[0], inside[1]), block.maybe);
  return block;
}

// The intervals' test of pixels 8 group to 8 group + 7 of a block, as
// 0xFFFFFFFF in the 32-bit lanes that fail.
__attribute__((target("avx2"))) inline __m256i failsOfGroup(const ColourIntervals& t, const Block& block, int group) {
  const __m128i vHalf = group < 2 ? _mm256_castsi256_si128(block.v) : _mm256_extracti128_si256(block.v, 1);
  const __m128i dHalf = group < 2 ? _mm256_castsi256_si128(block.d) : _mm256_extracti128_si256(block.d, 1);
  const __m256i xHalf = block.x[group / 2];
  const __m128i xQuarter = group % 2 ? _mm256_extracti128_si256(xHalf, 1) : _mm256_castsi256_si128(xHalf);
  const __m256i v = _mm256_cvtepu8_epi32(group % 2 ? _mm_srli_si128(vHalf, 8) : vHalf);
  const __m256i d = _mm256_cvtepu8_epi32(group % 2 ? _mm_srli_si128(dHalf, 8) : dHalf);
  const __m256i x = _mm256_cvtepu16_epi32(xQuarter);
  const int* value = reinterpret_cast<const int*>(t.valueSaturation);
  const int* hue = reinterpret_cast<const int*>(t.hue);
  const __m256i valueEntry = _mm256_i32gather_epi32(value, v, 4);
  const __m256i hueFirst = _mm256_i32gather_epi32(hue, d, 8);
  const __m256i hueSecond = _mm256_i32gather_epi32(hue + 1, d, 8);
  return _mm256_or_si256(outside(valueEntry, d), _mm256_and_si256(outside(hueFirst, x), outside(hueSecond, x)));
}

}  // namespace

// 32 pixels at a time: the summary in byte lanes, then, for the groups of
// eight that hold a pixel the summary lets through, the intervals read with
// gathers and tested in 32-bit lanes.
__attribute__((target("avx2"))) void colourWindowRow(const uint8_t* bgr, int count, const ColourIntervals& t,
                                                     uint8_t* out) {
  static_assert(sizeof(RowInterval) == 4 && sizeof(t.hue[0]) == 8, "the gathers read 4-byte entries");
  if (t.vLow > t.vHigh || t.dLow > t.dHigh) {
    // An empty summary: no colour passes.
    if (count > 0) std::memset(out, 0, static_cast<std::size_t>(count));
    return;
  }
  Summary s = boundsOf(t);
  s.lines = true;
  s.dUnder = _mm256_set1_epi16(static_cast<short>(t.dUnder));
  s.dOver = _mm256_set1_epi16(static_cast<short>(t.dOver));
  s.xUnder = _mm256_set1_epi16(static_cast<short>(t.xUnder));
  s.xOver = _mm256_set1_epi16(static_cast<short>(t.xOver));
  s.dInnerLow = _mm256_set1_epi16(static_cast<short>(t.dInnerLow));
  s.dInnerHigh = _mm256_set1_epi16(static_cast<short>(t.dInnerHigh));
  s.xInnerLow = _mm256_set1_epi16(static_cast<short>(t.xInnerLow));
  s.xInnerHigh = _mm256_set1_epi16(static_cast<short>(t.xInnerHigh));
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7), none = _mm256_set1_epi32(-1);
  int i = 0;
  for (; i + 32 <= count; i += 32) {
    const Block block = summarise(s, bgr + 3 * i);
    const unsigned lanes = static_cast<unsigned>(_mm256_movemask_epi8(block.maybe));
    __m256i* to = reinterpret_cast<__m256i*>(out + i);
    if (!lanes) {
      _mm256_storeu_si256(to, _mm256_setzero_si256());
      continue;
    }
    // The intervals are read only for the groups of eight with a pixel the
    // lines leave undecided.
    const unsigned undecided = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_andnot_si256(block.certain, block.maybe)));
    if (!undecided) {
      _mm256_storeu_si256(to, block.certain);
      continue;
    }
    __m256i fails[4];
    for (int group = 0; group < 4; ++group) {
      fails[group] = (undecided >> (8 * group) & 0xFF) ? failsOfGroup(t, block, group) : none;
    }
    // The packs work within 128-bit halves: their dwords come out in the
    // order groups 0, 1, 2, 3 (first four pixels each), then the last four.
    const __m256i packed = _mm256_packs_epi16(_mm256_packs_epi32(fails[0], fails[1]), _mm256_packs_epi32(fails[2], fails[3]));
    const __m256i passes = _mm256_andnot_si256(_mm256_permutevar8x32_epi32(packed, order), none);
    _mm256_storeu_si256(to, _mm256_or_si256(block.certain, passes));
  }
  portable::colourWindowRowScalar(bgr + 3 * i, count - i, t, out + i);
}

namespace {

// Bits of pixels 8 group to 8 group + 7 of a block from the signature
// tables, in 32-bit lanes: two gathers of four bytes (the tables have room
// past their ends), the first byte kept.
__attribute__((target("avx2"))) inline __m256i signatureBitsOfGroup(const SignatureRowTables& t, const Block& block,
                                                                    int group) {
  const __m128i vHalf = group < 2 ? _mm256_castsi256_si128(block.v) : _mm256_extracti128_si256(block.v, 1);
  const __m128i dHalf = group < 2 ? _mm256_castsi256_si128(block.d) : _mm256_extracti128_si256(block.d, 1);
  const __m256i xHalf = block.x[group / 2];
  const __m256i v = _mm256_cvtepu8_epi32(group % 2 ? _mm_srli_si128(vHalf, 8) : vHalf);
  const __m256i d = _mm256_cvtepu8_epi32(group % 2 ? _mm_srli_si128(dHalf, 8) : dHalf);
  const __m256i x = _mm256_cvtepu16_epi32(group % 2 ? _mm256_extracti128_si256(xHalf, 1) : _mm256_castsi256_si128(xHalf));
  const __m256i valueIndex = _mm256_add_epi32(_mm256_slli_epi32(v, 8), d);
  const __m256i hueIndex = _mm256_add_epi32(_mm256_mullo_epi32(d, _mm256_set1_epi32(SignatureRowTables::hueColumns)), x);
  const __m256i value = _mm256_i32gather_epi32(reinterpret_cast<const int*>(t.valueSaturation), valueIndex, 1);
  const __m256i hue = _mm256_i32gather_epi32(reinterpret_cast<const int*>(t.hue), hueIndex, 1);
  return _mm256_and_si256(_mm256_and_si256(value, hue), _mm256_set1_epi32(0xFF));
}

}  // namespace

// 32 pixels at a time: the summary in byte lanes, then the tables read with
// gathers for the groups of eight that hold a pixel the summary lets through.
__attribute__((target("avx2"))) void signatureRow(const uint8_t* bgr, int count, const SignatureRowTables& t,
                                                  uint8_t* out) {
  int i = 0;
  if (t.vLow <= t.vHigh && t.dLow <= t.dHigh) {  // else no colour passes
    const Summary s = boundsOf(t);  // without the lines
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7), zero = _mm256_setzero_si256();
    for (; i + 32 <= count; i += 32) {
      const Block block = summarise(s, bgr + 3 * i);
      const unsigned lanes = static_cast<unsigned>(_mm256_movemask_epi8(block.maybe));
      __m256i groups[4];
      for (int group = 0; group < 4; ++group) {
        groups[group] = (lanes >> (8 * group) & 0xFF) ? signatureBitsOfGroup(t, block, group) : zero;
      }
      // As in colourWindowRow: the packs' dwords come out group by group.
      const __m256i packed =
          _mm256_packus_epi16(_mm256_packus_epi32(groups[0], groups[1]), _mm256_packus_epi32(groups[2], groups[3]));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                          _mm256_and_si256(_mm256_permutevar8x32_epi32(packed, order), block.maybe));
    }
  } else {
    if (count > 0) std::memset(out, 0, static_cast<std::size_t>(count));
    return;
  }
  for (; i < count; ++i) {
    const uint8_t* p = bgr + 3 * i;
    const int b = p[0], g = p[1], r = p[2];
    const int v = std::max(std::max(b, g), r), d = v - std::min(std::min(b, g), r);
    const int x = v == r ? g - b + d : v == g ? b - r + 3 * d : r - g + 5 * d;  // ties go to r, then g
    out[i] = t.valueSaturation[v * 256 + d] & t.hue[d * SignatureRowTables::hueColumns + x];
  }
}

// The median's loops as the portable form has them, vectorised by the
// compiler for AVX2.
__attribute__((target("avx2"))) void addRowCounts(uint8_t* __restrict counts, const uint8_t* __restrict row, int width) {
  for (int x = 0; x < width; ++x) counts[x] = static_cast<uint8_t>(counts[x] + (row[x] & 1));
}

__attribute__((target("avx2"))) void slideRowCounts(uint8_t* __restrict counts, const uint8_t* __restrict add,
                                                    const uint8_t* __restrict drop, int width) {
  for (int x = 0; x < width; ++x) counts[x] = static_cast<uint8_t>(counts[x] + (add[x] & 1) - (drop[x] & 1));
}

__attribute__((target("avx2"))) void majorityOfSeven(const uint8_t* __restrict c, uint8_t* __restrict out, int width) {
  for (int x = 0; x < width; ++x) {
    const uint8_t sum = static_cast<uint8_t>(c[x] + c[x + 1] + c[x + 2] + c[x + 3] + c[x + 4] + c[x + 5] + c[x + 6]);
    out[x] = sum >= 25 ? 255 : 0;
  }
}

// 64 pixels a step: each byte's lowest bit moved to its top bit (a 16-bit
// shift by 7 moves each byte's bit 0 to its own bit 7), the top bits
// gathered and counted (every AVX2 processor has POPCNT).
__attribute__((target("avx2,popcnt"))) int maskRowOnes(const uint8_t* row, int width) {
  int x = 0, ones = 0;
  for (; x + 64 <= width; x += 64) {
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x + 32));
    const uint32_t lowBits = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_slli_epi16(low, 7)));
    const uint32_t highBits = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_slli_epi16(high, 7)));
    const uint64_t bits = lowBits | static_cast<uint64_t>(highBits) << 32;
    ones += __builtin_popcountll(bits);
  }
  return ones + portable::maskRowOnes(row + x, width - x);
}

// 32 pixels a test: the bit's lanes gathered, and only blocks that have it
// written and counted.
__attribute__((target("avx2,popcnt"))) int pullBitRow(const uint8_t* bits, int count, uint8_t bit, uint8_t* out) {
  int x = 0, pulled = 0;
  const __m256i plane = _mm256_set1_epi8(static_cast<char>(bit));
  for (; x + 32 <= count; x += 32) {
    const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bits + x));
    const __m256i set = _mm256_cmpeq_epi8(_mm256_and_si256(in, plane), plane);
    const unsigned lanes = static_cast<unsigned>(_mm256_movemask_epi8(set));
    if (!lanes) continue;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), set);
    pulled += __builtin_popcount(lanes);
  }
  return pulled + portable::pullBitRow(bits + x, count - x, bit, out + x);
}

namespace {

// A bit per nonzero byte of row[0 .. 32).
__attribute__((target("avx2"))) inline unsigned nonzeroLanes(const uint8_t* row) {
  const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row));
  return ~static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, _mm256_setzero_si256())));
}

}  // namespace

// 128 bytes a test while the row is empty, then 32 at a time from each
// end, the first and last nonzero lanes found from the lanes' mask.
__attribute__((target("avx2"))) bool nonzeroSpanRow(const uint8_t* row, int count, int& left, int& right) {
  int x = 0;
  for (; x + 128 <= count; x += 128) {
    const __m256i* in = reinterpret_cast<const __m256i*>(row + x);
    const __m256i any = _mm256_or_si256(_mm256_or_si256(_mm256_loadu_si256(in), _mm256_loadu_si256(in + 1)),
                                        _mm256_or_si256(_mm256_loadu_si256(in + 2), _mm256_loadu_si256(in + 3)));
    if (!_mm256_testz_si256(any, any)) break;
  }
  int first = -1;
  for (; x + 32 <= count && first < 0; x += 32) {
    if (const unsigned set = nonzeroLanes(row + x)) first = x + __builtin_ctz(set);
  }
  for (; first < 0 && x < count; ++x) {
    if (row[x]) first = x;
  }
  if (first < 0) return false;
  left = first;
  int end = count;
  // Each block lies after the first nonzero byte, so the scan stops before it.
  for (; end - 32 >= first; end -= 32) {
    if (const unsigned set = nonzeroLanes(row + end - 32)) {
      right = end - 1 - __builtin_clz(set);
      return true;
    }
  }
  while (!row[end - 1]) --end;
  right = end - 1;
  return true;
}

}  // namespace avx2

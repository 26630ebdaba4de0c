// The x86-64 forms of the row kernels. The SSE2 form needs nothing beyond
// x86-64 itself; the AVX2 forms are compiled for AVX2 function by function
// (the target attribute), so that the build's flags stay those of every
// x86-64 processor, and they run only where the processor has AVX2
// (rowKernelFormRuns). Each leaves the last few pixels of a row to the
// portable form.
#include <immintrin.h>

#include <cstring>

#include <opencv2/core/hal/intrin.hpp>

#include "track/colour_summary.h"
#include "track/row_kernels.h"

namespace {

// A look-up of 16 pixels' intervals costs about as much as three scalar
// tests, so a block goes through it when at least this many may pass.
const int wholeBlockLanes = 6;

// 0xFFFFFFFF in the 32-bit lanes whose x lies outside the interval entry
// (from in the low half, span in the high half): the 16-bit x - from is
// above span.
inline __m128i outsideSse2(__m128i entry, __m128i x) {
  const __m128i low = _mm_set1_epi32(0xFFFF);
  const __m128i from = _mm_and_si128(entry, low), span = _mm_srli_epi32(entry, 16);
  return _mm_cmpgt_epi32(_mm_and_si128(_mm_sub_epi32(x, from), low), span);
}

// The intervals' test of 16 pixels whose v, d and x = n + d are given, as
// 0/255 into out: the entries are read with scalar loads (SSE2 has no
// gather) and tested four lanes at a time.
void testSixteen(const ColourIntervals& t, const uint8_t* vs, const uint8_t* ds, const uint16_t* xs, uint8_t* out) {
  alignas(16) uint32_t value[16], hueFirst[16], hueSecond[16];
  alignas(16) int32_t d[16], x[16];
  for (int k = 0; k < 16; ++k) {
    std::memcpy(&value[k], &t.valueSaturation[vs[k]], 4);
    std::memcpy(&hueFirst[k], &t.hue[ds[k]][0], 4);
    std::memcpy(&hueSecond[k], &t.hue[ds[k]][1], 4);
    d[k] = ds[k];
    x[k] = xs[k];
  }
  __m128i fails[4];
  for (int q = 0; q < 4; ++q) {
    auto at = [q](const void* base) { return _mm_load_si128(static_cast<const __m128i*>(base) + q); };
    const __m128i xq = at(x);
    fails[q] = _mm_or_si128(outsideSse2(at(value), at(d)),
                            _mm_and_si128(outsideSse2(at(hueFirst), xq), outsideSse2(at(hueSecond), xq)));
  }
  const __m128i fail = _mm_packs_epi16(_mm_packs_epi32(fails[0], fails[1]), _mm_packs_epi32(fails[2], fails[3]));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_andnot_si128(fail, _mm_set1_epi8(-1)));
}

}  // namespace

namespace sse2 {

// The portable form's summary of 16 pixels (OpenCV's 128-bit lanes are SSE2
// on x86-64); a block where many pixels may pass is tested whole.
void colourWindowRow(const uint8_t* bgr, int count, const ColourIntervals& t, uint8_t* out) {
  using cv::v_uint8x16;
  const ColourSummaryLanes summary = colourSummaryLanes(t);
  const v_uint8x16 one = cv::v_setall_u8(1), three = cv::v_setall_u8(3), five = cv::v_setall_u8(5);
  alignas(16) uint8_t vs[16], ds[16];
  alignas(16) uint16_t xs[16];
  int i = 0;
  for (; i + 16 <= count; i += 16) {
    v_uint8x16 b, g, r;
    cv::v_load_deinterleave(bgr + 3 * i, b, g, r);
    const ColourSummaryBlock block = testColourSummary(summary, b, g, r);
    const unsigned lanes = static_cast<unsigned>(cv::v_signmask(block.maybe));
    if (!lanes) {
      cv::v_store(out + i, cv::v_setzero_u8());
      continue;
    }
    // n + d, modulo 2^16 until the sum, which lies in [0, 1530].
    const v_uint8x16 plus = cv::v_select(block.rLargest, g, cv::v_select(block.gLargest, b, r));
    const v_uint8x16 minus = cv::v_select(block.rLargest, b, cv::v_select(block.gLargest, r, g));
    const v_uint8x16 times = cv::v_select(block.rLargest, one, cv::v_select(block.gLargest, three, five));
    cv::v_uint16x8 plusLow, plusHigh, minusLow, minusHigh, timesLow, timesHigh, dLow, dHigh;
    cv::v_expand(plus, plusLow, plusHigh);
    cv::v_expand(minus, minusLow, minusHigh);
    cv::v_expand(times, timesLow, timesHigh);
    cv::v_expand(block.d, dLow, dHigh);
    cv::v_store(xs, cv::v_add_wrap(cv::v_sub_wrap(plusLow, minusLow), cv::v_mul_wrap(timesLow, dLow)));
    cv::v_store(xs + 8, cv::v_add_wrap(cv::v_sub_wrap(plusHigh, minusHigh), cv::v_mul_wrap(timesHigh, dHigh)));
    cv::v_store(vs, block.v);
    cv::v_store(ds, block.d);
    if (__builtin_popcount(lanes) >= wholeBlockLanes) {
      testSixteen(t, vs, ds, xs, out + i);
      continue;
    }
    cv::v_store(out + i, cv::v_setzero_u8());
    for (unsigned rest = lanes; rest; rest &= rest - 1) {
      const int k = __builtin_ctz(rest);
      out[i + k] = static_cast<uint8_t>(-static_cast<int>(passesColourIntervals(t, vs[k], ds[k], xs[k])));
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

// a >= b and a <= b on unsigned bytes, as 0xFF.
__attribute__((target("avx2"))) inline __m256i atLeast(__m256i a, __m256i b) {
  return _mm256_cmpeq_epi8(_mm256_max_epu8(a, b), a);
}
__attribute__((target("avx2"))) inline __m256i atMost(__m256i a, __m256i b) {
  return _mm256_cmpeq_epi8(_mm256_min_epu8(a, b), a);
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
  __m256i vLow, vHigh, dLow, dHigh, sextant[6];
};

// 32 pixels' v, d and hue number x = n + d (16-bit, in two halves), and
// 0xFF where the summary lets the pixel through.
struct Block {
  __m256i v, d, maybe;
  __m256i x[2];
};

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
  const __m256i inBounds = _mm256_and_si256(_mm256_and_si256(atLeast(block.v, s.vLow), atMost(block.v, s.vHigh)),
                                            _mm256_and_si256(atLeast(block.d, s.dLow), atMost(block.d, s.dHigh)));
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
  for (int half = 0; half < 2; ++half) {
    block.x[half] = _mm256_add_epi16(_mm256_sub_epi16(wideHalf(plus, half), wideHalf(minus, half)),
                                     _mm256_mullo_epi16(wideHalf(times, half), wideHalf(block.d, half)));
  }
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
  Summary s;
  s.vLow = _mm256_set1_epi8(static_cast<char>(t.vLow));
  s.vHigh = _mm256_set1_epi8(static_cast<char>(t.vHigh));
  s.dLow = _mm256_set1_epi8(static_cast<char>(t.dLow));
  s.dHigh = _mm256_set1_epi8(static_cast<char>(t.dHigh));
  for (int k = 0; k < 6; ++k) s.sextant[k] = _mm256_set1_epi8(static_cast<char>(t.sextants[k]));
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
    __m256i fails[4];
    for (int group = 0; group < 4; ++group) {
      fails[group] = (lanes >> (8 * group) & 0xFF) ? failsOfGroup(t, block, group) : none;
    }
    // The packs work within 128-bit halves: their dwords come out in the
    // order groups 0, 1, 2, 3 (first four pixels each), then the last four.
    const __m256i packed = _mm256_packs_epi16(_mm256_packs_epi32(fails[0], fails[1]), _mm256_packs_epi32(fails[2], fails[3]));
    _mm256_storeu_si256(to, _mm256_andnot_si256(_mm256_permutevar8x32_epi32(packed, order), none));
  }
  portable::colourWindowRowScalar(bgr + 3 * i, count - i, t, out + i);
}

// The median's loops as the portable form has them, vectorised by the
// compiler for AVX2.
__attribute__((target("avx2"))) void addRowCounts(uint8_t* __restrict counts, const uint8_t* __restrict row, int width) {
  for (int x = 0; x < width; ++x) counts[x] = static_cast<uint8_t>(counts[x] + row[x]);
}

__attribute__((target("avx2"))) void slideRowCounts(uint8_t* __restrict counts, const uint8_t* __restrict add,
                                                    const uint8_t* __restrict drop, int width) {
  for (int x = 0; x < width; ++x) counts[x] = static_cast<uint8_t>(counts[x] + add[x] - drop[x]);
}

__attribute__((target("avx2"))) void majorityOfSeven(const uint8_t* __restrict c, uint8_t* __restrict out, int width) {
  for (int x = 0; x < width; ++x) {
    const uint8_t sum = static_cast<uint8_t>(c[x] + c[x + 1] + c[x + 2] + c[x + 3] + c[x + 4] + c[x + 5] + c[x + 6]);
    out[x] = sum >= 25 ? 255 : 0;
  }
}

}  // namespace avx2

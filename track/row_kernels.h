// The per-pixel loops of a processed frame, one row at a time: a portable
// form, and vector forms chosen once at start-up: on x86-64 SSE2 (every
// such processor has it) and AVX2 where the processor has it, on ARM NEON
// (armhf where the processor has it, arm64 always). Every form gives the
// portable form's bytes. Plain pointers only, so that the vector sources
// need nothing but the compiler's own headers.
#ifndef HUEPILOT_ROW_KERNELS_H
#define HUEPILOT_ROW_KERNELS_H

#include <cstdint>

// An interval of unsigned numbers kept as its start and span: x is inside
// when the 16-bit x - from is at most span. An empty one starts at 0x8000,
// far above every number tested.
struct RowInterval {
  uint16_t from, span;
};
const RowInterval emptyRowInterval = {0x8000, 0};

// The colour window as intervals (track/colour_window_table.h says why they
// are exact). For a pixel with largest channel v, smallest m, d = v - m and
// n = g - b (r largest, ties included), b - r + 2d (g largest) or r - g + 4d:
// it passes when d is in valueSaturation[v] and n + d in hue[d][0] or
// hue[d][1].
struct ColourIntervals {
  RowInterval valueSaturation[256];
  RowInterval hue[256][2];
  // What every passing pixel has, tested on 16 pixels at once so that the
  // intervals are looked up only where one of them may pass: v in
  // [vLow, vHigh], d in [dLow, dHigh], and a hue sextant whose entry in
  // sextants is 0xFF. The sextants, by x = n + d: r largest and x < d
  // (g < b), r largest (g >= b), g largest and x < 3d (b < r), g largest,
  // b largest and x < 5d (r < g), b largest.
  uint8_t vLow, vHigh, dLow, dHigh;
  uint8_t sextants[6];
  // Lines round the intervals, for a vector form to decide most pixels
  // without reading them: with f(i, a) = floor(i * a / 512), every d in
  // valueSaturation[v] lies in [f(v, dUnder), f(v, dOver)], and every n + d
  // in hue[d][0] or hue[d][1] in [f(d, xUnder), f(d, xOver)]; and, for v
  // and d within the bounds above, every d in [f(v, dInnerLow),
  // f(v, dInnerHigh)] lies in valueSaturation[v], every n + d in
  // [f(d, xInnerLow), f(d, xInnerHigh)] in hue[d][0].
  uint16_t dUnder, dOver, xUnder, xOver;
  uint16_t dInnerLow, dInnerHigh, xInnerLow, xInnerHigh;
};

// Fills the fields after hue from the intervals.
void summariseColourIntervals(ColourIntervals& intervals);

inline bool inRowInterval(RowInterval i, int x) { return static_cast<uint16_t>(x - i.from) <= i.span; }

// Whether a pixel with those v, d and n + d passes intervals.
inline bool passesColourIntervals(const ColourIntervals& t, int v, int d, int nPlusD) {
  // & and |, not && and ||: camera pixels make every branch a coin toss.
  return inRowInterval(t.valueSaturation[v], d) & (inRowInterval(t.hue[d][0], nPlusD) | inRowInterval(t.hue[d][1], nPlusD));
}

// The forms of the row kernels. A form runs when the build has it and the
// processor can run it (AVX2 by its CPUID bit, NEON by AT_HWCAP on armhf).
enum class RowKernelForm { portable, sse2, avx2, neon };
bool rowKernelFormRuns(RowKernelForm form);
const char* rowKernelFormName(RowKernelForm form);

// The form the frames use, decided once: portable when HUEPILOT_PORTABLE
// is set to 1, else the widest form that runs (AVX2, then SSE2, or NEON).
RowKernelForm rowKernelForm();

// The kernels of one form, for the tests and benchmarks that hold one form
// against another; null entries for a form the build does not have.
struct RowKernels {
  void (*colourWindowRow)(const uint8_t* bgr, int count, const ColourIntervals& intervals, uint8_t* out);
  void (*addRowCounts)(uint8_t* counts, const uint8_t* row, int width);
  void (*slideRowCounts)(uint8_t* counts, const uint8_t* add, const uint8_t* drop, int width);
  void (*majorityOfSeven)(const uint8_t* c, uint8_t* out, int width);
  int (*maskRowOnes)(const uint8_t* row, int width);
  int (*pullBitRow)(const uint8_t* bits, int count, uint8_t bit, uint8_t* out);
  bool (*nonzeroSpanRow)(const uint8_t* row, int count, int& left, int& right);
};
RowKernels rowKernelsOf(RowKernelForm form);

// out[i] = 255 when pixel i of bgr (count pixels, 3 bytes each, blue first)
// passes intervals, else 0.
void colourWindowRow(const uint8_t* bgr, int count, const ColourIntervals& intervals, uint8_t* out);

// The 7x7 binary median's column counts and vote, over width columns of
// mask rows, whose pixels count by their lowest bit (0 or 255, as a mask
// has them, count 0 or 1): counts[x] += row[x] & 1;
// counts[x] += (add[x] & 1) - (drop[x] & 1) (modulo 256); and
// out[x] = 255 when c[x] + ... + c[x + 6] is at least 25, else 0.
void addRowCounts(uint8_t* counts, const uint8_t* row, int width);
void slideRowCounts(uint8_t* counts, const uint8_t* add, const uint8_t* drop, int width);
void majorityOfSeven(const uint8_t* c, uint8_t* out, int width);

// The pixels of a mask row of width columns with the lowest bit set.
int maskRowOnes(const uint8_t* row, int width);

// One signature's plane out of a row of signature bits into out, which is
// 0: out[i] = 255 where bits[i] & bit, i below count, and 0 elsewhere
// (blocks without the bit are not written); returns how many pixels have
// the bit.
int pullBitRow(const uint8_t* bits, int count, uint8_t bit, uint8_t* out);

// The first and last nonzero bytes of row[0 .. count) into left and right;
// false (and neither set) when there is none.
bool nonzeroSpanRow(const uint8_t* row, int count, int& left, int& right);

// The forms themselves, for the tests that hold one against the other.
namespace portable {
void colourWindowRowScalar(const uint8_t* bgr, int count, const ColourIntervals& intervals, uint8_t* out);
void colourWindowRow(const uint8_t* bgr, int count, const ColourIntervals& intervals, uint8_t* out);
void addRowCounts(uint8_t* counts, const uint8_t* row, int width);
void slideRowCounts(uint8_t* counts, const uint8_t* add, const uint8_t* drop, int width);
void majorityOfSeven(const uint8_t* c, uint8_t* out, int width);
int maskRowOnes(const uint8_t* row, int width);
int pullBitRow(const uint8_t* bits, int count, uint8_t bit, uint8_t* out);
bool nonzeroSpanRow(const uint8_t* row, int count, int& left, int& right);
}  // namespace portable

// The several-signature pass's tables as a kernel reads them
// (track/signature_table.h): pixel i's bits are
// valueSaturation[v * 256 + d] & hue[d * hueColumns + x], with x = n + d as
// above; each table may be read three bytes past its last entry. The
// bounds and sextants summarise every window, as in ColourIntervals.
struct SignatureRowTables {
  static const int hueColumns = 6 * 255 + 1;
  const uint8_t* valueSaturation;
  const uint8_t* hue;
  uint8_t vLow, vHigh, dLow, dHigh;
  uint8_t sextants[6];
};

#ifdef HUEPILOT_X86_KERNELS
namespace sse2 {
void colourWindowRow(const uint8_t* bgr, int count, const ColourIntervals& intervals, uint8_t* out);
}  // namespace sse2
namespace avx2 {
void colourWindowRow(const uint8_t* bgr, int count, const ColourIntervals& intervals, uint8_t* out);
void addRowCounts(uint8_t* counts, const uint8_t* row, int width);
void slideRowCounts(uint8_t* counts, const uint8_t* add, const uint8_t* drop, int width);
void majorityOfSeven(const uint8_t* c, uint8_t* out, int width);
int maskRowOnes(const uint8_t* row, int width);
int pullBitRow(const uint8_t* bits, int count, uint8_t bit, uint8_t* out);
bool nonzeroSpanRow(const uint8_t* row, int count, int& left, int& right);
// out[i] = pixel i's signature bits.
void signatureRow(const uint8_t* bgr, int count, const SignatureRowTables& tables, uint8_t* out);
}  // namespace avx2
#endif

#ifdef HUEPILOT_NEON_KERNELS
namespace neon {
void colourWindowRow(const uint8_t* bgr, int count, const ColourIntervals& intervals, uint8_t* out);
void addRowCounts(uint8_t* counts, const uint8_t* row, int width);
void slideRowCounts(uint8_t* counts, const uint8_t* add, const uint8_t* drop, int width);
void majorityOfSeven(const uint8_t* c, uint8_t* out, int width);
}  // namespace neon
#endif

#endif

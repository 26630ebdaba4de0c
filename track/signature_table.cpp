/*
 * Classifies each pixel against several colour windows at once by ANDing two looked-up bytes, one
 * indexed by value and spread, the other by spread and hue number. Building merges each window's
 * pass images into the shared tables under that window's bit and derives a coarse summary of what
 * can pass. The frame pass uses that summary to avoid table reads, then folds each row's bytes
 * into row and column ORs. A window's box comes from those ORs alone, without a second look at the
 * pixels. The tables must be built before a frame is passed.
 */
#include "track/signature_table.h"

#include <algorithm>
#include <cstring>

#include <opencv2/core/hal/intrin.hpp>

#include "track/colour_summary.h"
#include "track/colour_window_table.h"
#include "track/row_kernels.h"

namespace {

// The sextant of hue number x = n + d, as track/row_kernels.h orders them.
int sextantOf(int x, int d) {
  // The edges alternate between open and closed to match the tie order in pixelBits. With d = 10,
  // x = 9 is sextant 0, 10 to 20 are 1, 21 to 29 are 2 and 30 to 40 are 3. Grey (d = 0, x = 0)
  // falls in 1.
  return x < d ? 0 : x <= 2 * d ? 1 : x < 3 * d ? 2 : x <= 4 * d ? 3 : x < 5 * d ? 4 : 5;
}

// Widens the table's summary by what the window's passes may let through.
void widenSummary(SignatureTable& t, const ColourWindowPasses& passes, int& sextants) {
  uint8_t hueSextants[256] = {};
  for (int d = 0; d < 256; ++d) {
    const uchar* row = passes.hue.ptr<uchar>(d);
    for (int x = 0; x <= 6 * d; ++x) {
      if (row[x]) hueSextants[d] = static_cast<uint8_t>(hueSextants[d] | 1 << sextantOf(x, d));
    }
  }
  for (int v = 0; v < 256; ++v) {
    const uchar* row = passes.valueSaturation.ptr<uchar>(v);
    for (int d = 0; d <= v; ++d) {
      // A pixel needs both tables, so a pair whose spread has no passing hue must not widen the
      // ranges.
      if (!row[d] || !hueSextants[d]) continue;
      // Low above high means nothing recorded yet. The first pair must seed both ends, otherwise
      // the starting 1 would survive as the low end when the first v is 200.
      if (t.vLow > t.vHigh) t.vLow = t.vHigh = static_cast<uint8_t>(v), t.dLow = t.dHigh = static_cast<uint8_t>(d);
      t.vLow = std::min<uint8_t>(t.vLow, static_cast<uint8_t>(v));
      t.vHigh = std::max<uint8_t>(t.vHigh, static_cast<uint8_t>(v));
      t.dLow = std::min<uint8_t>(t.dLow, static_cast<uint8_t>(d));
      t.dHigh = std::max<uint8_t>(t.dHigh, static_cast<uint8_t>(d));
      sextants |= hueSextants[d];
    }
  }
}

// The same windows, field for field, as their argument texts are.
bool sameWindows(const std::vector<ColourWindow>& a, const std::vector<ColourWindow>& b) {
  // Order counts as well as content, because a window's position decides its bit.
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (!sameColourWindow(a[k], b[k])) return false;
  }
  return true;
}

inline uint8_t pixelBits(const SignatureTable& t, int b, int g, int r) {
  const int v = std::max(std::max(b, g), r);
  // For b = 50, g = 100, r = 200: v = 200, d = 150 and x = 100 - 50 + 150 = 200. The three cases
  // keep x within 0 to 6 * d, so the index stays inside the hue row of d.
  const int d = v - std::min(std::min(b, g), r);
  // n + d; ties go to r, then g, as in OpenCV's conversion.
  const int x = v == r ? g - b + d : v == g ? b - r + 3 * d : r - g + 5 * d;
  return t.valueSaturation[v * 256 + d] & t.hue[d * SignatureTable::hueColumns + x];
}

void signatureRowScalar(const uint8_t* bgr, int count, const SignatureTable& t, uint8_t* out) {
  for (int i = 0; i < count; ++i, bgr += 3) out[i] = pixelBits(t, bgr[0], bgr[1], bgr[2]);
}

void signatureRow(const uint8_t* bgr, int count, const SignatureTable& t, uint8_t* out) {
#ifdef HUEPILOT_X86_KERNELS
  if (rowKernelForm() == RowKernelForm::avx2) {
    const SignatureRowTables tables = {t.valueSaturation.data(), t.hue.data(), t.vLow, t.vHigh, t.dLow, t.dHigh,
                                       {t.sextants[0], t.sextants[1], t.sextants[2], t.sextants[3], t.sextants[4],
                                        t.sextants[5]}};
    avx2::signatureRow(bgr, count, tables, out);
    return;
  }
#endif
  int i = 0;
#if CV_SIMD128
  // Sixteen pixels at a time through the summary; the tables only for the
  // pixels that may pass some window.
  using cv::v_uint8x16;
  const ColourSummaryLanes summary = colourSummaryLanes(t);
  for (; i + 16 <= count; i += 16) {
    v_uint8x16 b, g, r;
    cv::v_load_deinterleave(bgr + 3 * i, b, g, r);
    const v_uint8x16 maybe = testColourSummary(summary, b, g, r).maybe;
    // Lanes the summary rejects keep this zero, so the loop below writes only the candidates.
    cv::v_store(out + i, cv::v_setzero_u8());
    if (!cv::v_check_any(maybe)) continue;
    // Each turn takes the lowest set lane and clears it: a mask of binary 101 visits lanes 0 and
    // 2.
    for (unsigned lanes = static_cast<unsigned>(cv::v_signmask(maybe)); lanes; lanes &= lanes - 1) {
      const int k = __builtin_ctz(lanes);
      const uint8_t* p = bgr + 3 * (i + k);
      out[i + k] = pixelBits(t, p[0], p[1], p[2]);
    }
  }
#endif
  // Finishes what the vector loop left: 10 pixels of a 650-pixel row, or the whole row when that
  // loop is not built in.
  signatureRowScalar(bgr + 3 * i, count - i, t, out + i);
}

// The bits of any pixel of row, also ORed into columns; restrict, so that
// the loop runs in vector registers.
uint8_t foldRowBits(const uint8_t* __restrict row, uint8_t* __restrict columns, int width) {
  uint8_t any = 0;
  for (int x = 0; x < width; ++x) {
    any |= row[x];
    // Columns accumulate over the whole frame, so the caller must zero them before the first row;
    // any starts afresh for each row.
    columns[x] |= row[x];
  }
  return any;
}

}  // namespace

void buildSignatureTable(SignatureTable& table, const std::vector<ColourWindow>& windows) {
  CV_Assert(!windows.empty() && windows.size() <= static_cast<std::size_t>(maxSignatures));
  if (!table.valueSaturation.empty() && sameWindows(table.windows, windows)) return;
  table.windows = windows;
  // Three bytes more each: the vector form reads four bytes at an entry.
  table.valueSaturation.assign(256 * 256 + 3, 0);
  table.hue.assign(static_cast<std::size_t>(256) * SignatureTable::hueColumns + 3, 0);
  // Resets the ranges to empty, the state widenSummary recognises as having no pair yet.
  table.vLow = 1, table.vHigh = 0, table.dLow = 1, table.dHigh = 0;
  int sextants = 0;
  for (std::size_t k = 0; k < windows.size(); ++k) {
    const ColourWindowPasses passes = colourWindowPasses(windows[k]);
    const uint8_t bit = static_cast<uint8_t>(1u << k);
    for (int v = 0; v < 256; ++v) {
      const uchar* row = passes.valueSaturation.ptr<uchar>(v);
      // The spread cannot exceed the largest channel, so entries with d > v stay zero.
      for (int d = 0; d <= v; ++d) table.valueSaturation[v * 256 + d] |= row[d] ? bit : 0;
    }
    for (int d = 0; d < 256; ++d) {
      const uchar* row = passes.hue.ptr<uchar>(d);
      uint8_t* bits = table.hue.data() + static_cast<std::size_t>(d) * SignatureTable::hueColumns;
      for (int x = 0; x <= 6 * d; ++x) bits[x] |= row[x] ? bit : 0;
    }
    widenSummary(table, passes, sextants);
  }
  // Spreads the collected bits into whole-byte masks: binary 100010 gives 0xFF in entries 1 and 5.
  for (int k = 0; k < 6; ++k) table.sextants[k] = (sextants >> k & 1) ? 0xFF : 0;
}

void signatureBitsOf(const cv::Mat& frame, const SignatureTable& table, SignatureBits& out, cv::Mat* copy) {
  CV_Assert(frame.type() == CV_8UC3 && !table.valueSaturation.empty());
  out.bits.create(frame.size(), CV_8UC1);
  out.rowAny.assign(static_cast<std::size_t>(frame.rows), 0);
  out.columnAny.assign(static_cast<std::size_t>(frame.cols), 0);
  if (copy) copy->create(frame.size(), frame.type());
  const std::size_t rowBytes = static_cast<std::size_t>(frame.cols) * 3;
  uint8_t* columns = out.columnAny.data();
  for (int y = 0; y < frame.rows; ++y) {
    const uint8_t* source = frame.ptr<uint8_t>(y);
    // The copy must not share memory with frame, since memcpy does not allow overlapping ranges.
    if (copy) std::memcpy(copy->ptr<uint8_t>(y), source, rowBytes);
    uint8_t* row = out.bits.ptr<uint8_t>(y);
    signatureRow(source, frame.cols, table, row);
    out.rowAny[static_cast<std::size_t>(y)] = foldRowBits(row, columns, frame.cols);
  }
}

cv::Rect signatureBox(const SignatureBits& bits, int bit) {
  const uint8_t mask = static_cast<uint8_t>(1u << bit);
  auto first = [mask](const std::vector<uint8_t>& v) {
    return static_cast<int>(std::find_if(v.begin(), v.end(), [mask](uint8_t b) { return b & mask; }) - v.begin());
  };
  auto last = [mask](const std::vector<uint8_t>& v) {
    return static_cast<int>(v.rend() - std::find_if(v.rbegin(), v.rend(), [mask](uint8_t b) { return b & mask; })) - 1;
  };
  // When no row has the bit, first gives the size and last gives -1, so top > bottom. Otherwise
  // some column has it too, as both come from the same bytes, and the columns need no check. Rows
  // 10 to 20 give a height of 11.
  const int top = first(bits.rowAny), bottom = last(bits.rowAny);
  if (top > bottom) return cv::Rect();
  const int left = first(bits.columnAny), right = last(bits.columnAny);
  return cv::Rect(left, top, right - left + 1, bottom - top + 1);
}

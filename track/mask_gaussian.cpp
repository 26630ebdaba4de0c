#include "track/mask_gaussian.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>

#include "track/mask_median.h"

namespace {

const int nineRadius = 4;
const int ringRows = 2 * nineRadius + 1;
// The vector steps take sixteen columns; a run of columns is made at least
// that wide, so that its last step can overlap the one before it.
const int stepColumns = 16;
// Runs of columns closer than this are smoothed as one: a run costs more to
// start than a few columns cost to smooth.
const int mergeGap = 8;

// The nine-pixel kernel's weights by distance from its middle (0 to 4), in
// 256ths as OpenCV's 8-bit filter rounds them; valid when they sum to 256
// and the eight outer ones fit a byte (the rows' sums add them in bytes).
struct NineWeights {
  uint16_t at[nineRadius + 1] = {};
  bool valid = false;
};

NineWeights nineWeights() {
  const cv::Mat kernel = cv::getGaussianKernel(9, 0, CV_64F);
  NineWeights k;
  int sum = 0;
  for (int i = 0; i < 9; ++i) {
    const int w = static_cast<int>(std::lround(kernel.at<double>(i) * 256));
    if (i >= nineRadius) k.at[i - nineRadius] = static_cast<uint16_t>(w);
    sum += w;
  }
  k.valid = sum == 256 && sum - k.at[0] <= 255;
  return k;
}

const NineWeights& theNineWeights() {
  static const NineWeights nine = nineWeights();
  return nine;
}

// Columns first to last, inclusive.
struct ColumnRun {
  int first, last;
};

// A band of rows with edge pixels, its first and last, each of them less
// than gaussianBlurAround's gap below the one before it; left and right
// bound the columns of its rows' nonzero pixels.
struct Band {
  int top = -1, bottom = -1;
  int left = INT_MAX, right = -1;
};

// What one call works in, kept from call to call: per column, whether a row
// of the band has an edge pixel there; the band's runs of columns; a row
// with its border replicated; a ring of nine rows' weighed sums, and a row
// of zero sums that the rows of zeros share.
struct Scratch {
  std::vector<uint8_t> edges;
  std::vector<ColumnRun> runs;
  std::vector<uint8_t> padded;
  std::vector<uint16_t> sums;
  std::vector<uint16_t> zeroSums;
  const uint16_t* slotSums[ringRows];
};

Scratch& scratchFor(int cols) {
  thread_local Scratch s;
  const std::size_t width = static_cast<std::size_t>(cols);
  s.edges.resize(width);
  s.padded.resize(width + 2 * nineRadius);
  s.sums.resize(ringRows * width);
  s.zeroSums.resize(width);  // never written: zero as resize makes them
  return s;
}

// Calls step(x) for the `columns` columns from x, x = 0, columns, ..., the
// last step at width - columns (overlapping the one before it), where the
// vector form is built and width is at least columns; else one(x) for
// every column.
template <int columns = stepColumns, class Step, class One>
void acrossRun(int width, Step step, One one) {
#if CV_SIMD128
  if (width >= columns) {
    for (int x = 0;; x += columns) {
      const int at = std::min(x, width - columns);
      step(at);
      if (at == width - columns) return;
    }
  }
#endif
  for (int x = 0; x < width; ++x) one(x);
}

// A row of the mask with the rows above and below it (the row itself at the
// image's top and bottom, as the replicated border makes them).
struct EdgeRows {
  const uchar* row;
  const uchar* up;
  const uchar* down;
  int lastColumn;
};

EdgeRows edgeRowsAt(const cv::Mat& mask, int y) {
  return {mask.ptr<uchar>(y), mask.ptr<uchar>(y > 0 ? y - 1 : y), mask.ptr<uchar>(y + 1 < mask.rows ? y + 1 : y),
          mask.cols - 1};
}

// An edge pixel: a 255 with a 0 beside it, above or below (a neighbour
// beyond the image is the pixel itself).
bool edgeAt(const EdgeRows& e, int x) {
  const uchar l = x > 0 ? e.row[x - 1] : e.row[x], r = x < e.lastColumn ? e.row[x + 1] : e.row[x];
  return (e.row[x] & ~(l & r & e.up[x] & e.down[x]) & 0xFF) != 0;
}

#if CV_SIMD128
// Marks the edge pixels of the `count` sixteen-column blocks from x (each
// column with a neighbour on both sides) in edges; returns whether there
// are any. Blocks of zeros have none; blocks whose pixels and the pixels
// above and below are all 255 have them only at their ends, beside a 0 on
// the left or right; only the others are tested pixel by pixel.
bool markEdgeBlocks(const EdgeRows& e, int x, int count, uint8_t* edges) {
  const cv::v_uint8x16 zero = cv::v_setzero_u8();
  cv::v_uint8x16 anyPixel = zero, solid = cv::v_setall_u8(0xFF);
  for (int b = 0; b < count; ++b) {
    const cv::v_uint8x16 middle = cv::v_load(e.row + x + 16 * b);
    anyPixel = anyPixel | middle;
    solid = solid & middle & cv::v_load(e.up + x + 16 * b) & cv::v_load(e.down + x + 16 * b);
  }
  if (!cv::v_check_any(anyPixel != zero)) return false;
  const int end = x + 16 * count;
  if (cv::v_check_all(solid != zero)) {
    if (!e.row[x - 1]) edges[x] = 0xFF;
    if (!e.row[end]) edges[end - 1] = 0xFF;
    return !e.row[x - 1] || !e.row[end];
  }
  bool any = false;
  for (; x < end; x += 16) {
    const cv::v_uint8x16 middle = cv::v_load(e.row + x);
    const cv::v_uint8x16 all = cv::v_load(e.row + x - 1) & cv::v_load(e.row + x + 1) & cv::v_load(e.up + x) &
                               cv::v_load(e.down + x);
    const cv::v_uint8x16 lanes = middle & ~all;
    if (!cv::v_check_any(lanes != zero)) continue;
    cv::v_store(edges + x, cv::v_load(edges + x) | lanes);
    any = true;
  }
  return any;
}
#endif

// Sets edges[x] to 0xFF at the columns of [first, last] (the row's first
// and last nonzero columns) where row e has an edge pixel; returns whether
// it has one. The vector form takes the columns with a neighbour on both
// sides, four blocks of sixteen at a time where it can, then one block.
bool markEdges(const EdgeRows& e, int first, int last, uint8_t* edges) {
  bool any = false;
  auto one = [&](int x) {
    if (edgeAt(e, x)) edges[x] = 0xFF, any = true;
  };
#if CV_SIMD128
  const int from = std::max(first, 1), to = std::min(last, e.lastColumn - 1);
  if (to - from + 1 >= stepColumns) {
    if (first < from) one(first);
    int x = from;
    for (; x + 4 * stepColumns <= to + 1; x += 4 * stepColumns) any |= markEdgeBlocks(e, x, 4, edges);
    for (; x + stepColumns <= to + 1; x += stepColumns) any |= markEdgeBlocks(e, x, 1, edges);
    if (x <= to) any |= markEdgeBlocks(e, to + 1 - stepColumns, 1, edges);
    if (last > to) one(last);
    return any;
  }
#endif
  for (int x = first; x <= last; ++x) one(x);
  return any;
}

// Appends columns first to last grown by radius (clipped to the image,
// then widened to a vector step where the image allows) to runs, joining
// the last run when they lie within mergeGap of it.
void addRun(std::vector<ColumnRun>& runs, int first, int last, int radius, int cols) {
  first = std::max(first - radius, 0);
  last = std::min(last + radius, cols - 1);
  if (last - first + 1 < stepColumns) {
    last = std::min(first + stepColumns - 1, cols - 1);
    first = std::max(last - stepColumns + 1, 0);
  }
  if (!runs.empty() && first <= runs.back().last + 1 + mergeGap) {
    runs.back().first = std::min(runs.back().first, first);
    runs.back().last = std::max(runs.back().last, last);
    return;
  }
  runs.push_back({first, last});
}

// The runs of marked columns of edges[left, right], grown by radius, into
// runs; edges is all zero again after. Eight columns at a time where they
// are all alike.
void edgeRuns(uint8_t* edges, int left, int right, int radius, int cols, std::vector<ColumnRun>& runs) {
  runs.clear();
  int x = left, start = -1;
  while (x <= right) {
    uint64_t word = 0;
    if (x + 8 <= right + 1) std::memcpy(&word, edges + x, sizeof word);
    if (x + 8 <= right + 1 && word == (start < 0 ? 0 : ~uint64_t(0))) {
      x += 8;
      continue;
    }
    if (edges[x] && start < 0) start = x;
    if (!edges[x] && start >= 0) addRun(runs, start, x - 1, radius, cols), start = -1;
    ++x;
  }
  if (start >= 0) addRun(runs, start, right, radius, cols);
  std::memset(edges + left, 0, static_cast<std::size_t>(right - left + 1));
}

// Columns from first to last of source (any of them, the image's width
// cols) into padded[0 ..], those beyond the image replicating its first
// and last columns.
void copyPadded(const uint8_t* source, int first, int last, int cols, uint8_t* padded) {
  const int from = std::max(first, 0), to = std::min(last, cols - 1);
  for (int x = first; x < from; ++x) padded[x - first] = source[0];
  std::memcpy(padded + (from - first), source + from, static_cast<std::size_t>(to - from + 1));
  for (int x = to + 1; x <= last; ++x) padded[x - first] = source[cols - 1];
}

// The pixels a run's columns are weighed from: columns run.first - 4 to
// run.last + 4 of row, read in place where they lie in the image, else
// copied into padded with the border replicated.
const uint8_t* runPixels(const uint8_t* row, const ColumnRun& run, int cols, uint8_t* padded) {
  const int first = run.first - nineRadius, last = run.last + nineRadius;
  if (first >= 0 && last < cols) return row + first;
  copyPadded(row, first, last, cols, padded);
  return padded;
}

// One row's weighed sums along the runs into sums (by column): for each
// column, the weights of the nine pixels round it that are 255, at most
// 256. The eight outer ones are added in bytes (255 & w is w), which they
// fit.
void weighRow(const uint8_t* row, const std::vector<ColumnRun>& runs, int cols, uint8_t* padded, const NineWeights& k,
              uint16_t* sums) {
#if CV_SIMD128
  const cv::v_uint8x16 k0 = cv::v_setall_u8(static_cast<uint8_t>(k.at[0])),
                       k1 = cv::v_setall_u8(static_cast<uint8_t>(k.at[1])),
                       k2 = cv::v_setall_u8(static_cast<uint8_t>(k.at[2])),
                       k3 = cv::v_setall_u8(static_cast<uint8_t>(k.at[3])),
                       k4 = cv::v_setall_u8(static_cast<uint8_t>(k.at[4]));
#endif
  for (const ColumnRun& run : runs) {
    const uint8_t* p = runPixels(row, run, cols, padded);  // p[x + 4] is the run's column x
    uint16_t* out = sums + run.first;
    auto one = [&](int x) {
      const uint8_t* q = p + x;
      int sum = q[4] & k.at[0];
      for (int d = 1; d <= nineRadius; ++d) sum += (q[4 - d] & k.at[d]) + (q[4 + d] & k.at[d]);
      out[x] = static_cast<uint16_t>(sum);
    };
#if CV_SIMD128
    auto step = [&](int x) {
      using cv::v_load;
      const uint8_t* q = p + x;
      const cv::v_uint8x16 outer = ((v_load(q) & k4) + (v_load(q + 8) & k4)) +
                                   ((v_load(q + 1) & k3) + (v_load(q + 7) & k3)) +
                                   ((v_load(q + 2) & k2) + (v_load(q + 6) & k2)) +
                                   ((v_load(q + 3) & k1) + (v_load(q + 5) & k1));
      cv::v_uint16x8 outerLow, outerHigh, middleLow, middleHigh;
      cv::v_expand(outer, outerLow, outerHigh);
      cv::v_expand(v_load(q + 4) & k0, middleLow, middleHigh);
      cv::v_store(out + x, outerLow + middleLow);
      cv::v_store(out + x + 8, outerHigh + middleHigh);
    };
    acrossRun(run.last - run.first + 1, step, one);
#else
    acrossRun(run.last - run.first + 1, one, one);
#endif
  }
}

#if CV_SIMD128
// Eight columns' totals T from the nine rows' sums at x. operator+
// saturates; every partial sum is at most the total, at most 65536, so only
// a total of 65536 is kept as 65535, which rounds to 255 as well.
inline cv::v_uint16x8 columnTotals(const uint16_t* const* r, int x, const cv::v_uint16x8* k) {
  using cv::v_load;
  using cv::v_mul_wrap;
  return v_mul_wrap(v_load(r[0] + x) + v_load(r[8] + x), k[4]) + v_mul_wrap(v_load(r[1] + x) + v_load(r[7] + x), k[3]) +
         v_mul_wrap(v_load(r[2] + x) + v_load(r[6] + x), k[2]) + v_mul_wrap(v_load(r[3] + x) + v_load(r[5] + x), k[1]) +
         v_mul_wrap(v_load(r[4] + x), k[0]);
}

// round(255 T / 65536), 255 T split into its high and low halves, the low
// half's top bit rounding; at most 255, as a signed lane for the pack.
inline cv::v_int16x8 roundedPixels(const cv::v_uint16x8& total) {
  const cv::v_uint16x8 full = cv::v_setall_u16(255);
  return cv::v_reinterpret_as_s16(cv::v_mul_hi(total, full) + (cv::v_mul_wrap(total, full) >> 15));
}
#endif

// Nine rows of weighed sums (r[0] the top, by column) weighed down the
// column, total T (at most 65536), and the pixel round(255 T / 65536),
// along the runs of out; eight columns a step, as the sums' lanes hold
// eight, so that a narrow run computes few columns twice.
void weighColumns(const uint16_t* const* r, const std::vector<ColumnRun>& runs, const NineWeights& k, uint8_t* out) {
#if CV_SIMD128
  cv::v_uint16x8 weights[nineRadius + 1];
  for (int d = 0; d <= nineRadius; ++d) weights[d] = cv::v_setall_u16(k.at[d]);
#endif
  for (const ColumnRun& run : runs) {
    const int first = run.first;
    auto one = [&](int x) {
      x += first;
      uint32_t total = k.at[0] * static_cast<uint32_t>(r[nineRadius][x]);
      for (int d = 1; d <= nineRadius; ++d) {
        total += k.at[d] * static_cast<uint32_t>(r[nineRadius - d][x] + r[nineRadius + d][x]);
      }
      out[x] = static_cast<uint8_t>((255 * total + 32768) >> 16);
    };
#if CV_SIMD128
    auto step = [&](int x) {
      const cv::v_int16x8 pixels = roundedPixels(columnTotals(r, first + x, weights));
      cv::v_store_low(out + first + x, cv::v_pack_u(pixels, pixels));
    };
    acrossRun<8>(run.last - run.first + 1, step, one);
#else
    acrossRun(run.last - run.first + 1, one, one);
#endif
  }
}

// The values' road through a band: each row read is weighed along its
// runs into its slot's sums (a row of zeros shares the zero sums), and each
// row written is weighed down from its nine slots.
struct ValueRoad {
  Scratch& s;
  const NineWeights& k;
  int cols;
};

// Row row (null: a row of zeros) weighed into slot's sums.
void takeRow(ValueRoad& road, int slot, const uint8_t* row) {
  Scratch& s = road.s;
  if (!row) {
    s.slotSums[slot] = s.zeroSums.data();
    return;
  }
  uint16_t* sums = s.sums.data() + static_cast<std::size_t>(slot) * road.cols;
  weighRow(row, s.runs, road.cols, s.padded.data(), road.k, sums);
  s.slotSums[slot] = sums;
}

// Output row out weighed down from the nine slots, top first.
void giveRow(const ValueRoad& road, const int* slots, uint8_t* out) {
  const uint16_t* r[ringRows];
  for (int j = 0; j < ringRows; ++j) r[j] = road.s.slotSums[slots[j]];
  weighColumns(r, road.s.runs, road.k, out);
}

// Streams the band's rows through road: every row its output rows read
// (four beyond them, clamped to the image) is taken in turn into a ring of
// nine slots, then each output row is given its nine. A row is taken
// before any row it feeds is written, so the band is smoothed in place.
void streamBand(cv::Mat& mask, const Band& band, const std::vector<ColumnRun>& runs, ValueRoad& road) {
  const int outTop = std::max(band.top - nineRadius, 0), outBottom = std::min(band.bottom + nineRadius, mask.rows - 1);
  const int readFrom = std::max(runs.front().first - nineRadius, 0);
  const int readTo = std::min(runs.back().last + nineRadius + 1, mask.cols);
  const int start = outTop - nineRadius;
  for (int t = start; t <= outBottom + nineRadius; ++t) {
    const uint8_t* row = mask.ptr<uint8_t>(std::min(std::max(t, 0), mask.rows - 1));
    int left, right;
    takeRow(road, (t - start) % ringRows, nonzeroSpan(row, readFrom, readTo, left, right) ? row : nullptr);
    if (t - start < ringRows - 1) continue;
    int slots[ringRows];
    for (int j = 0; j < ringRows; ++j) slots[j] = (t - start - (ringRows - 1) + j) % ringRows;
    giveRow(road, slots, mask.ptr<uint8_t>(t - nineRadius));
  }
}

// Smooths one band: its runs of columns from the edges marked, then the
// nine-pixel kernel's road, or OpenCV's filter over the box of the runs
// and the band's rows grown by radius.
void smoothBand(cv::Mat& mask, const Band& band, Scratch& s, int size) {
  const int radius = size / 2;
  edgeRuns(s.edges.data(), band.left, band.right, radius, mask.cols, s.runs);
  if (s.runs.empty()) return;
  const NineWeights& nine = theNineWeights();
  if (size == 9 && nine.valid) {
    ValueRoad road{s, nine, mask.cols};
    return streamBand(mask, band, s.runs, road);
  }
  const cv::Rect box = cv::Rect(s.runs.front().first, band.top - radius, s.runs.back().last - s.runs.front().first + 1,
                                band.bottom - band.top + 1 + 2 * radius) &
                       cv::Rect(0, 0, mask.cols, mask.rows);
  cv::Mat view = mask(box);
  cv::GaussianBlur(view, view, cv::Size(size, size), 0, 0, cv::BORDER_REPLICATE);
}

}  // namespace

void gaussianBlurAround(cv::Mat& mask, const cv::Rect& foreground, int size) {
  if (foreground.empty()) return;
  const int radius = size / 2;
  // Only pixels within the kernel's radius of an edge pixel can change: any
  // other pixel's window holds one value, which the filter (its weights sum
  // to one) gives back. The edge pixels' rows fall into bands, each smoothed
  // over the columns round its edge pixels. Bands are smoothed in place one
  // after the other, top to bottom, so a band must not read what the one
  // above it changed: the one above changes down to `radius` rows below its
  // last row, a band reads from 2 * radius rows above its first, so bands
  // lie more than 3 * radius rows apart. A band is smoothed as soon as the
  // next row with a nonzero pixel lies that far below it, before that row's
  // edges are marked.
  const int minGap = 3 * radius + 1;
  Scratch& s = scratchFor(mask.cols);
  const int x0 = foreground.x, x1 = foreground.x + foreground.width;
  Band band;
  for (int y = foreground.y; y < foreground.y + foreground.height; ++y) {
    int first, last;
    if (!nonzeroSpan(mask.ptr<uchar>(y), x0, x1, first, last)) continue;
    if (band.top >= 0 && y - band.bottom >= minGap) {
      smoothBand(mask, band, s, size);
      band = Band();
    }
    if (!markEdges(edgeRowsAt(mask, y), first, last, s.edges.data())) continue;
    if (band.top < 0) band.top = y;
    band.bottom = y;
    band.left = std::min(band.left, first);
    band.right = std::max(band.right, last);
  }
  if (band.top >= 0) smoothBand(mask, band, s, size);
}

#include "track/mask_median.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include <opencv2/core/hal/intrin.hpp>

#include "track/row_kernels.h"

namespace {

const int radius = 3;         // 7x7 window
const int majority = 25;      // of the window's 49 pixels; the vote itself is majorityOfSeven's
const int chunk = 32;         // output columns decided at once from their windows' counts
const int windowRows = 2 * radius + 1;

// Reusable per-thread scratch, so that a frame allocates nothing once the
// first frame of its size has been through. Rows and counts are padded:
// entry x + radius is column x's, the radius before and after repeat the
// edge columns (the border is replicated), and 0s follow to whole chunks.
struct MedianScratch {
  std::vector<uint8_t> ring;         // the last 8 input rows as 0/1, padded, so out may be mask
  std::vector<int> ringSums;         // each ring row's 1s per chunk
  std::vector<uint8_t> zeros;        // a padded row of 0s, the ring's row for an input row of 0s
  std::vector<int> zeroSums;         // its 1s per chunk
  std::vector<uint8_t> columns;      // per padded column: the window's count of 1s
  std::vector<int> chunkSums;        // the counts summed per chunk, and one 0 more
  std::vector<int> rowOnes;          // per input row: its 1s, its edge columns' four times
  std::vector<uint8_t> rowBytes;     // per input row: whether it has a nonzero byte
  std::vector<uint8_t> inBand;       // per output row: whether its window may hold the majority
  std::vector<uint8_t> needed;       // per input row: whether a row in a band reads it
};

// One call's state: the ring of input rows (a row of 0s is the zeros row,
// and a slide between two such rows changes nothing), the padded column
// counts and their chunks' sums.
struct MedianRun {
  const cv::Mat& mask;
  int width, height, chunks, padding;  // padding: a padded row's length
  uint8_t* counts;
  int* sums;
  MedianScratch& scratch;
  const uint8_t* rows[8];
  const int* rowSums[8];
  int loaded;  // highest input row in the ring (rows no band reads stand as 0s)
};

int clampRow(const MedianRun& run, int r) { return r < 0 ? 0 : (r >= run.height ? run.height - 1 : r); }

bool emptyRow(const MedianRun& run, int r) { return run.rows[r & 7] == run.scratch.zeros.data(); }

// The 1s of each chunk of a padded row.
void sumRowChunks(const uint8_t* row, int chunks, int* sums) {
  for (int k = 0; k < chunks; ++k) {
    const uint8_t* c = row + k * chunk;
#if CV_SIMD128
    sums[k] = static_cast<int>(cv::v_reduce_sum(cv::v_load(c) + cv::v_load(c + 16)));
#else
    int sum = 0;
    for (int x = 0; x < chunk; ++x) sum += c[x];
    sums[k] = sum;
#endif
  }
}

void loadRow(MedianRun& run, int r) {
  const uint8_t* __restrict src = run.mask.ptr<uint8_t>(r);
  if (!run.scratch.needed[static_cast<std::size_t>(r)] || !run.scratch.rowOnes[static_cast<std::size_t>(r)]) {
    // No band reads it, or it has no 1: the zeros row stands for it.
    run.rows[r & 7] = run.scratch.zeros.data();
    run.rowSums[r & 7] = run.scratch.zeroSums.data();
    return;
  }
  uint8_t* __restrict slot = run.scratch.ring.data() + static_cast<std::size_t>(r & 7) * run.padding;
  uint8_t* __restrict row = slot + radius;
  int x = 0;
#if CV_SIMD128
  const cv::v_uint8x16 one = cv::v_setall_u8(1);
  for (; x + 16 <= run.width; x += 16) cv::v_store(row + x, cv::v_load(src + x) & one);
#endif
  for (; x < run.width; ++x) row[x] = src[x] & 1;
  for (int k = 1; k <= radius; ++k) {
    row[-k] = row[0];
    row[run.width - 1 + k] = row[run.width - 1];
  }
  const int used = run.width + 2 * radius;
  std::memset(slot + used, 0, static_cast<std::size_t>(run.padding - used));
  int* sums = run.scratch.ringSums.data() + static_cast<std::size_t>(r & 7) * run.chunks;
  sumRowChunks(slot, run.chunks, sums);
  run.rows[r & 7] = slot;
  run.rowSums[r & 7] = sums;
}

// Input rows are read ahead of the row written: input row y + radius is
// loaded before output row y, whose own input is already in the ring.
void ensureLoaded(MedianRun& run, int r) {
  while (run.loaded < r) loadRow(run, ++run.loaded);
}

// The first and last columns of a row's 255 pixels, as its chunks are written.
struct RowSpan {
  int left = -1, right = -1;
  void add(int from, int to) {
    if (left < 0) left = from;
    right = to;
  }
};

// n bytes of value at dst, n at most a chunk.
inline void fill(uint8_t* dst, int n, uint8_t value) {
#if CV_SIMD128
  if (n == chunk) {
    const cv::v_uint8x16 all = cv::v_setall_u8(value);
    cv::v_store(dst, all);
    cv::v_store(dst + 16, all);
    return;
  }
#endif
  std::memset(dst, value, static_cast<std::size_t>(n));
}

// Output row dst from the counts, chunk by chunk: the windows of output
// columns [x, x + 32) read the padded counts [x, x + 38), inside chunks k
// and k + 1; those counts hold the 1s of every window there, and each
// count is 7 less its 0s. Fewer 1s than the majority there gives 0s,
// fewer 0s than the majority gives 255s, without a vote; only the chunks
// near an edge of the mask's shapes are voted. zeroesKnown: dst is 0
// already, so 0s need not be written.
RowSpan writeRow(const MedianRun& run, uint8_t* dst, bool zeroesKnown) {
  RowSpan span;
  const int paddedWidth = run.width + 2 * radius;
  for (int k = 0, x = 0; x < run.width; ++k, x += chunk) {
    const int n = std::min(chunk, run.width - x);
    const int ones = run.sums[k] + run.sums[k + 1];
    const int area = std::min(2 * chunk, paddedWidth - x);
    if (ones < majority) {
      if (!zeroesKnown) fill(dst + x, n, 0);
    } else if (windowRows * area - ones < majority) {
      fill(dst + x, n, 255);
      span.add(x, x + n - 1);
    } else {
      majorityOfSeven(run.counts + x, dst + x, n);
      int left, right;
      if (nonzeroSpan(dst, x, x + n, left, right)) span.add(left, right);
    }
  }
  return span;
}

// Adds input row r's 1s to the counts and their sums, less row drop's.
void slideRows(MedianRun& run, int r, int drop) {
  const int* add = run.rowSums[r & 7];
  if (drop < 0) {
    addRowCounts(run.counts, run.rows[r & 7], run.width + 2 * radius);
    for (int k = 0; k < run.chunks; ++k) run.sums[k] += add[k];
    return;
  }
  const int* less = run.rowSums[drop & 7];
  slideRowCounts(run.counts, run.rows[r & 7], run.rows[drop & 7], run.width + 2 * radius);
  for (int k = 0; k < run.chunks; ++k) run.sums[k] += add[k] - less[k];
}

// The column counts of the window round row y: rows y - 3 .. y + 3, clamped.
void startCounts(MedianRun& run, int y) {
  std::memset(run.counts, 0, static_cast<std::size_t>(run.padding));
  std::fill(run.sums, run.sums + run.chunks + 1, 0);
  for (int r = y - radius; r <= y + radius; ++r) {
    const int c = clampRow(run, r);
    ensureLoaded(run, c);
    if (!emptyRow(run, c)) slideRows(run, c, -1);
  }
}

// Slides the window down to row y: adds row y + 3, drops row y - 4 (both
// clamped; row y - 4 is still in the ring, which holds 8 rows). False when
// the counts stay as they were.
bool slideTo(MedianRun& run, int y) {
  const int add = clampRow(run, y + radius), drop = clampRow(run, y - radius - 1);
  if (add == drop) return false;
  ensureLoaded(run, add);
  if (emptyRow(run, add) && emptyRow(run, drop)) return false;
  slideRows(run, add, drop);
  return true;
}

// The 1s of row (its lowest bits), its first and last columns four times
// as a window of the replicated border reads them at most; 64 pixels a
// test, so that rows of a sparse mask cost little. anyByte: whether a byte
// is nonzero at all.
int rowOnes(const uint8_t* row, int width, bool& anyByte) {
  int x = 0, ones = 0;
  uint8_t bytes = 0;
#if CV_SIMD128
  const cv::v_uint8x16 one = cv::v_setall_u8(1), zero = cv::v_setzero_u8();
  for (; x + 64 <= width; x += 64) {
    const cv::v_uint8x16 a = cv::v_load(row + x), b = cv::v_load(row + x + 16), c = cv::v_load(row + x + 32),
                         d = cv::v_load(row + x + 48);
    if (!cv::v_check_any((a | b | c | d) != zero)) continue;
    bytes = 1;
    ones += static_cast<int>(cv::v_reduce_sum((a & one) + (b & one) + (c & one) + (d & one)));
  }
#endif
  for (; x < width; ++x) {
    bytes |= row[x];
    ones += row[x] & 1;
  }
  anyByte = bytes != 0;
  return ones + 3 * (row[0] & 1) + 3 * (row[width - 1] & 1);
}

// The output rows whose window (seven rows, clamped) holds at least the
// majority of 1s as rowOnes counts them, and the input rows they read: no
// other output row can be 255.
void findBands(MedianRun& run) {
  MedianScratch& s = run.scratch;
  const std::size_t rows = static_cast<std::size_t>(run.height);
  s.rowOnes.resize(rows);
  s.rowBytes.resize(rows);
  s.inBand.assign(rows, 0);
  s.needed.assign(rows, 0);
  for (int y = 0; y < run.height; ++y) {
    bool anyByte;
    s.rowOnes[static_cast<std::size_t>(y)] = rowOnes(run.mask.ptr<uint8_t>(y), run.width, anyByte);
    s.rowBytes[static_cast<std::size_t>(y)] = anyByte;
  }
  for (int y = 0; y < run.height; ++y) {
    int window = 0;
    for (int k = -radius; k <= radius; ++k) window += s.rowOnes[static_cast<std::size_t>(clampRow(run, y + k))];
    if (window < majority) continue;
    s.inBand[static_cast<std::size_t>(y)] = 1;
    for (int k = -radius; k <= radius; ++k) s.needed[static_cast<std::size_t>(clampRow(run, y + k))] = 1;
  }
}

// Output row y of a band: the window's counts started afresh at the band's
// first row, slid down after; the row above again when they did not change.
RowSpan bandRow(MedianRun& run, int y, bool startsBand, const RowSpan& above, uint8_t* dst, uint8_t* dstAbove,
                bool zeroesKnown) {
  if (startsBand) {
    startCounts(run, y);
  } else if (!slideTo(run, y)) {
    if (above.left >= 0) {
      std::memcpy(dst, dstAbove, static_cast<std::size_t>(run.width));
    } else if (!zeroesKnown) {
      std::memset(dst, 0, static_cast<std::size_t>(run.width));
    }
    return above;
  }
  return writeRow(run, dst, zeroesKnown);
}

// The bounding box of the 255 pixels of the rows written so far.
struct ForegroundBox {
  int firstRow = -1, lastRow = -1, firstColumn = 0, lastColumn = -1;

  explicit ForegroundBox(int width) : firstColumn(width) {}

  void addRow(const RowSpan& span, int y) {
    if (span.left < 0) return;
    if (firstRow < 0) firstRow = y;
    lastRow = y;
    firstColumn = std::min(firstColumn, span.left);
    lastColumn = std::max(lastColumn, span.right);
  }

  // An empty rectangle when no row held a 255 pixel.
  cv::Rect rect() const {
    if (firstRow < 0) return cv::Rect();
    return cv::Rect(firstColumn, firstRow, lastColumn - firstColumn + 1, lastRow - firstRow + 1);
  }
};

}  // namespace

// The first and last nonzero columns of row[from .. to); false when there is
// none. Sixty-four pixels a test while the row is empty, then sixteen at a
// time from each end, as a row of a frame-filling blob has them near its ends.
bool nonzeroSpan(const uint8_t* row, int from, int to, int& left, int& right) {
  int x = from;
#if CV_SIMD128
  const cv::v_uint8x16 zero = cv::v_setzero_u8();
  for (; x + 64 <= to; x += 64) {
    const cv::v_uint8x16 any =
        cv::v_load(row + x) | cv::v_load(row + x + 16) | cv::v_load(row + x + 32) | cv::v_load(row + x + 48);
    if (cv::v_check_any(any != zero)) break;
  }
  for (; x + 16 <= to && !cv::v_check_any(cv::v_load(row + x) != zero); x += 16) {
  }
#endif
  while (x < to && !row[x]) ++x;
  if (x == to) return false;
  left = x;
  int end = to;
#if CV_SIMD128
  for (; end - 16 > x && !cv::v_check_any(cv::v_load(row + end - 16) != zero); end -= 16) {
  }
#endif
  while (!row[end - 1]) --end;
  right = end - 1;
  return true;
}

void binaryMaskMedian7(const cv::Mat& mask, cv::Mat& out, cv::Rect* foreground) {
  CV_Assert(mask.type() == CV_8UC1);
  const int width = mask.cols, height = mask.rows;
  out.create(mask.size(), CV_8UC1);
  if (foreground) *foreground = cv::Rect();
  if (width == 0 || height == 0) return;
  const bool inPlace = out.data == mask.data;
  const int chunks = (width + 2 * radius + chunk - 1) / chunk;

  thread_local MedianScratch scratch;
  const int padding = (chunks + 1) * chunk;
  scratch.ring.resize(static_cast<std::size_t>(8) * padding);
  scratch.ringSums.resize(static_cast<std::size_t>(8) * chunks);
  scratch.zeros.assign(static_cast<std::size_t>(padding), 0);
  scratch.zeroSums.assign(static_cast<std::size_t>(chunks), 0);
  scratch.columns.resize(static_cast<std::size_t>(padding));
  scratch.chunkSums.resize(static_cast<std::size_t>(chunks) + 1);
  MedianRun run{mask, width, height, chunks, padding, scratch.columns.data(), scratch.chunkSums.data(), scratch, {}, {}, -1};
  findBands(run);

  ForegroundBox box(width);
  RowSpan span;
  for (int y = 0; y < height; ++y) {
    // In place, input row y is read into the ring before it is written,
    // as the rows below it read it.
    ensureLoaded(run, clampRow(run, y + radius));
    uint8_t* dst = out.ptr<uint8_t>(y);
    // In place, an input row of 0s is 0 already where the output is.
    const bool zeroesKnown = inPlace && !scratch.rowBytes[static_cast<std::size_t>(y)];
    if (scratch.inBand[static_cast<std::size_t>(y)]) {
      const bool startsBand = y == 0 || !scratch.inBand[static_cast<std::size_t>(y) - 1];
      span = bandRow(run, y, startsBand, span, dst, y > 0 ? out.ptr<uint8_t>(y - 1) : nullptr, zeroesKnown);
    } else {
      span = RowSpan();
      if (!zeroesKnown) std::memset(dst, 0, static_cast<std::size_t>(width));
    }
    box.addRow(span, y);
  }
  if (foreground) *foreground = box.rect();
}

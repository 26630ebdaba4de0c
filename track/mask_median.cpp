#include "track/mask_median.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "track/row_kernels.h"

namespace {

const int radius = 3;          // 7x7 window
const int majority = 25;       // of the window's 49 pixels; the vote itself is majorityOfSeven's
const int delay = radius + 2;  // output rows held back, so that out may be mask

// Reusable per-thread scratch, so that a frame allocates nothing once the
// first frame of its size has been through.
struct MedianScratch {
  std::vector<int> rowOnes;       // per input row: its 1s, its edge columns' four times
  std::vector<uint8_t> rowBytes;  // per input row: whether it has a nonzero byte
  std::vector<uint8_t> inBand;    // per output row: whether its window may hold the majority
  std::vector<uint8_t> counts;    // per column: the window's count of 1s, padded by the radius both sides
  std::vector<uint8_t> held;      // the output rows held back
  std::vector<uint8_t> heldZero;  // per held row: whether it is all 0
};

// One call's state.
struct MedianRun {
  const cv::Mat& mask;
  int width, height;
  MedianScratch& s;
};

int clampRow(const MedianRun& run, int r) { return r < 0 ? 0 : (r >= run.height ? run.height - 1 : r); }

// Each row's 1s (its first and last columns four times, as a window of the
// replicated border reads them at most), counted here unless the caller
// gave them, and the output rows whose window, seven rows clamped, holds
// the majority of 1s counted so: no other output row can be 255.
void findBands(MedianRun& run, const int* given) {
  MedianScratch& s = run.s;
  const std::size_t rows = static_cast<std::size_t>(run.height);
  s.rowOnes.resize(rows);
  s.rowBytes.resize(rows);
  s.inBand.resize(rows);
  for (std::size_t y = 0; y < rows; ++y) {
    if (given) {  // a mask of 0s and 255s: a row has a nonzero byte where it has a 1
      s.rowOnes[y] = given[y];
      s.rowBytes[y] = given[y] != 0;
      continue;
    }
    const uint8_t* row = run.mask.ptr<uint8_t>(static_cast<int>(y));
    int left, right;
    s.rowBytes[y] = nonzeroSpan(row, 0, run.width, left, right);
    s.rowOnes[y] = !s.rowBytes[y] ? 0 : maskRowOnes(row, run.width) + 3 * (row[0] & 1) + 3 * (row[run.width - 1] & 1);
  }
  int window = 0;
  for (int k = -radius; k <= radius; ++k) window += s.rowOnes[static_cast<std::size_t>(clampRow(run, k))];
  for (int y = 0; y < run.height; ++y) {
    if (y > 0) {
      window += s.rowOnes[static_cast<std::size_t>(clampRow(run, y + radius))] -
                s.rowOnes[static_cast<std::size_t>(clampRow(run, y - radius - 1))];
    }
    s.inBand[static_cast<std::size_t>(y)] = window >= majority;
  }
}

// The column counts of the window round output row y, started afresh at a
// band's first row and slid down one row after: row y + 3 added, row y - 4
// dropped (both clamped; both rows still hold their input, as the output
// is held back). Rows without a 1 are left out.
void moveWindow(MedianRun& run, int y, bool startsBand) {
  const MedianScratch& s = run.s;
  uint8_t* counts = run.s.counts.data() + radius;
  if (startsBand) {
    std::memset(counts, 0, static_cast<std::size_t>(run.width));
    for (int r = y - radius; r <= y + radius; ++r) {
      const int c = clampRow(run, r);
      if (s.rowOnes[static_cast<std::size_t>(c)]) addRowCounts(counts, run.mask.ptr<uint8_t>(c), run.width);
    }
    return;
  }
  const int add = clampRow(run, y + radius), drop = clampRow(run, y - radius - 1);
  if (add == drop || (!s.rowOnes[static_cast<std::size_t>(add)] && !s.rowOnes[static_cast<std::size_t>(drop)])) return;
  slideRowCounts(counts, run.mask.ptr<uint8_t>(add), run.mask.ptr<uint8_t>(drop), run.width);
}

// Output row dst, the vote of the window's counts; the replicated border
// columns count as the edge columns. Returns whether the row has a 255,
// and its first and last.
bool writeRow(MedianRun& run, uint8_t* dst, int& left, int& right) {
  uint8_t* counts = run.s.counts.data() + radius;
  for (int k = 1; k <= radius; ++k) {
    counts[-k] = counts[0];
    counts[run.width - 1 + k] = counts[run.width - 1];
  }
  majorityOfSeven(counts - radius, dst, run.width);
  return nonzeroSpan(dst, 0, run.width, left, right);
}

// The bounding box of the 255 pixels of the rows written so far.
struct ForegroundBox {
  int firstRow = -1, lastRow = -1, firstColumn = 0, lastColumn = -1;

  explicit ForegroundBox(int width) : firstColumn(width) {}

  void addRow(int left, int right, int y) {
    if (firstRow < 0) firstRow = y;
    lastRow = y;
    firstColumn = std::min(firstColumn, left);
    lastColumn = std::max(lastColumn, right);
  }

  // An empty rectangle when no row held a 255 pixel.
  cv::Rect rect() const {
    if (firstRow < 0) return cv::Rect();
    return cv::Rect(firstColumn, firstRow, lastColumn - firstColumn + 1, lastRow - firstRow + 1);
  }
};

// Writes held output row y into out: 0s need no writing where the input
// row, in place, had none.
void release(MedianRun& run, cv::Mat& out, int y, bool inPlace) {
  const std::size_t slot = static_cast<std::size_t>(y % delay);
  uint8_t* dst = out.ptr<uint8_t>(y);
  if (!run.s.heldZero[slot]) {
    std::memcpy(dst, run.s.held.data() + slot * run.width, static_cast<std::size_t>(run.width));
  } else if (!inPlace || run.s.rowBytes[static_cast<std::size_t>(y)]) {
    std::memset(dst, 0, static_cast<std::size_t>(run.width));
  }
}

}  // namespace

bool nonzeroSpan(const uint8_t* row, int from, int to, int& left, int& right) {
  if (to <= from || !nonzeroSpanRow(row + from, to - from, left, right)) return false;
  left += from;
  right += from;
  return true;
}

// Output row y is computed once its window's rows are counted and held
// back until row y + 4 has dropped input row y from the counts, so that
// out may be mask; rows outside the bands are 0 without counts.
void binaryMaskMedian7(const cv::Mat& mask, cv::Mat& out, cv::Rect* foreground, const int* rowOnes) {
  CV_Assert(mask.type() == CV_8UC1);
  const int width = mask.cols, height = mask.rows;
  out.create(mask.size(), CV_8UC1);
  if (foreground) *foreground = cv::Rect();
  if (width == 0 || height == 0) return;
  const bool inPlace = out.data == mask.data;

  thread_local MedianScratch scratch;
  scratch.counts.resize(static_cast<std::size_t>(width) + 2 * radius);
  scratch.held.resize(static_cast<std::size_t>(delay) * width);
  scratch.heldZero.assign(delay, 1);
  MedianRun run{mask, width, height, scratch};
  findBands(run, rowOnes);
  ForegroundBox box(width);
  for (int y = 0; y < height + delay - 1; ++y) {
    if (y < height) {
      const std::size_t slot = static_cast<std::size_t>(y % delay);
      scratch.heldZero[slot] = 1;
      if (scratch.inBand[static_cast<std::size_t>(y)]) {
        moveWindow(run, y, y == 0 || !scratch.inBand[static_cast<std::size_t>(y) - 1]);
        int left, right;
        if (writeRow(run, scratch.held.data() + slot * width, left, right)) {
          scratch.heldZero[slot] = 0;
          box.addRow(left, right, y);
        }
      }
    }
    if (y >= delay - 1) release(run, out, y - (delay - 1), inPlace);
  }
  if (foreground) *foreground = box.rect();
}

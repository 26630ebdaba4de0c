#include "track/mask_median.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include <opencv2/core/hal/intrin.hpp>

#include "track/row_kernels.h"

namespace {

const int radius = 3;      // 7x7 window
// The vote itself, 25 of 49, is majorityOfSeven's (track/row_kernels.h).

// Reusable per-thread scratch, so that a frame allocates nothing once the
// first frame of its size has been through.
struct MedianScratch {
  std::vector<uint8_t> ring;     // the last 8 input rows as 0/1, so out may be mask
  std::vector<uint8_t> columns;  // per column: the window's count of 1s, padded by the radius both sides
};

// Input row r (clamped into the image, which replicates the border) as 0/1
// in its slot of the ring.
const uint8_t* ringRow(const std::vector<uint8_t>& ring, int width, int r) {
  return ring.data() + static_cast<std::size_t>(r & 7) * width;
}

void loadRow(std::vector<uint8_t>& ring, const cv::Mat& mask, int r) {
  const int width = mask.cols;
  const uint8_t* __restrict src = mask.ptr<uint8_t>(r);
  uint8_t* __restrict slot = ring.data() + static_cast<std::size_t>(r & 7) * width;
  int x = 0;
#if CV_SIMD128
  const cv::v_uint8x16 one = cv::v_setall_u8(1);
  for (; x + 16 <= width; x += 16) cv::v_store(slot + x, cv::v_load(src + x) & one);
#endif
  for (; x < width; ++x) slot[x] = src[x] & 1;
}

// The bounding box of the 255 pixels of the rows written so far.
struct ForegroundBox {
  int firstRow = -1, lastRow = -1, firstColumn = 0, lastColumn = -1;

  explicit ForegroundBox(int width) : firstColumn(width) {}

  void addRow(const uint8_t* row, int width, int y) {
    int left, right;
    if (!nonzeroSpan(row, 0, width, left, right)) return;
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
  ForegroundBox box(width);

  thread_local MedianScratch scratch;
  scratch.ring.resize(static_cast<std::size_t>(8) * width);
  scratch.columns.resize(static_cast<std::size_t>(width) + 2 * radius);
  std::vector<uint8_t>& ring = scratch.ring;
  uint8_t* counts = scratch.columns.data() + radius;  // counts[-radius .. width + radius - 1]

  auto clampRow = [height](int r) { return r < 0 ? 0 : (r >= height ? height - 1 : r); };

  // Rows are read ahead of the row written: input row y + radius is loaded
  // before output row y, whose own input is already in the ring.
  int loaded = -1;  // highest input row in the ring
  auto ensureLoaded = [&](int r) {
    while (loaded < r) {
      ++loaded;
      loadRow(ring, mask, loaded);
    }
  };

  // Column counts of the window around row 0: rows -3..3, clamped.
  std::memset(counts, 0, width);
  for (int r = -radius; r <= radius; ++r) {
    const int c = clampRow(r);
    ensureLoaded(c);
    addRowCounts(counts, ringRow(ring, width, c), width);
  }

  for (int y = 0; y < height; ++y) {
    if (y > 0) {
      // Slide the window down one row: add row y + 3, drop row y - 4 (both
      // clamped). Row y - 4 is still in the ring: it holds 8 rows.
      const int addRow = clampRow(y + radius), dropRow = clampRow(y - radius - 1);
      if (addRow != dropRow) {
        ensureLoaded(addRow);
        slideRowCounts(counts, ringRow(ring, width, addRow), ringRow(ring, width, dropRow), width);
      }
    }
    // Replicated border columns count as the edge columns.
    for (int k = 1; k <= radius; ++k) {
      counts[-k] = counts[0];
      counts[width - 1 + k] = counts[width - 1];
    }
    uint8_t* dst = out.ptr<uint8_t>(y);
    majorityOfSeven(counts - radius, dst, width);
    if (foreground) box.addRow(dst, width, y);
  }
  if (foreground) *foreground = box.rect();
}

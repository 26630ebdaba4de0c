#include "track/mask_gaussian.h"

#include <algorithm>

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>

#include "track/mask_median.h"

namespace {

// Filters the view of mask over box grown by radius (clipped to the image):
// the filter reads the pixels around the view as the whole-image filter
// would, and replicates only the image's own border.
void blurGrownBox(cv::Mat& mask, const cv::Rect& box, int radius, int size) {
  const cv::Rect grown =
      cv::Rect(box.x - radius, box.y - radius, box.width + 2 * radius, box.height + 2 * radius) &
      cv::Rect(0, 0, mask.cols, mask.rows);
  cv::Mat view = mask(grown);
  cv::GaussianBlur(view, view, cv::Size(size, size), 0, 0, cv::BORDER_REPLICATE);
}

// A row of the mask with the rows above and below it (the row itself at the
// image's top and bottom, as the replicated border makes them).
struct EdgeRows {
  const uchar* row;
  const uchar* up;
  const uchar* down;
  int lastColumn;
};

// An edge pixel: a 255 with a 0 beside it, above or below (a neighbour
// beyond the image is the pixel itself).
bool edgeAt(const EdgeRows& e, int x) {
  const uchar l = x > 0 ? e.row[x - 1] : e.row[x], r = x < e.lastColumn ? e.row[x + 1] : e.row[x];
  return (e.row[x] & ~(l & r & e.up[x] & e.down[x]) & 0xFF) != 0;
}

#if CV_SIMD128
// The edge pixels of the sixteen columns from x (1 <= x, x + 16 <= lastColumn)
// as the bits of a mask.
unsigned edgeLanes(const EdgeRows& e, int x) {
  const cv::v_uint8x16 middle = cv::v_load(e.row + x);
  const cv::v_uint8x16 all = cv::v_load(e.row + x - 1) & cv::v_load(e.row + x + 1) & cv::v_load(e.up + x) &
                             cv::v_load(e.down + x);
  return static_cast<unsigned>(cv::v_signmask((middle & ~all) != cv::v_setzero_u8()));
}
#endif

// The first edge pixel's column in [from, to], or -1.
int firstEdge(const EdgeRows& e, int from, int to) {
  int x = from;
  if (x == 0 && x <= to) {
    if (edgeAt(e, 0)) return 0;
    x = 1;
  }
#if CV_SIMD128
  for (; x + 16 <= std::min(to + 1, e.lastColumn); x += 16) {
    if (const unsigned lanes = edgeLanes(e, x)) return x + __builtin_ctz(lanes);
  }
#endif
  for (; x <= to; ++x) {
    if (edgeAt(e, x)) return x;
  }
  return -1;
}

// The last edge pixel's column in [from, to], or -1.
int lastEdge(const EdgeRows& e, int from, int to) {
  int x = to;
  if (x == e.lastColumn && x >= from) {
    if (edgeAt(e, x)) return x;
    --x;
  }
#if CV_SIMD128
  for (; x - 15 >= std::max(from, 1); x -= 16) {
    if (const unsigned lanes = edgeLanes(e, x - 15)) return x - 15 + 31 - __builtin_clz(lanes);
  }
#endif
  for (; x >= from; --x) {
    if (edgeAt(e, x)) return x;
  }
  return -1;
}

// The first and last columns of [x0, x1) where row y has an edge pixel;
// false when there is none. Pixels outside [x0, x1) are 0 by the caller's
// contract, so the row's first and last 255 are edge pixels unless they lie
// on the image's border; only from there are the columns searched.
bool edgeColumns(const cv::Mat& mask, int y, int x0, int x1, int& left, int& right) {
  int first, last;
  if (!nonzeroSpan(mask.ptr<uchar>(y), x0, x1, first, last)) return false;
  const EdgeRows e = {mask.ptr<uchar>(y), mask.ptr<uchar>(y > 0 ? y - 1 : y),
                      mask.ptr<uchar>(y + 1 < mask.rows ? y + 1 : y), mask.cols - 1};
  left = first > 0 ? first : firstEdge(e, first, last);
  if (left < 0) return false;
  right = last < e.lastColumn ? last : lastEdge(e, left, last);
  return true;
}

}  // namespace

void gaussianBlurAround(cv::Mat& mask, const cv::Rect& foreground, int size) {
  if (foreground.empty()) return;
  const int radius = size / 2;
  // Only pixels within the kernel's radius of an edge pixel can change: any
  // other pixel's window holds one value, which the filter (its weights sum
  // to one) gives back. The edge pixels' rows fall into groups, each filtered
  // over its own box. Groups are filtered in place one after the other, top
  // to bottom, so a group must not read what the one above it changed: the
  // one above changes down to `radius` rows below its last row, a group
  // reads from 2 * radius rows above its first, so groups lie more than
  // 3 * radius rows apart.
  const int minGap = 3 * radius + 1;
  const int x0 = foreground.x, x1 = foreground.x + foreground.width;
  int groupTop = -1, groupBottom = -1, groupLeft = x1, groupRight = -1;
  for (int y = foreground.y; y < foreground.y + foreground.height; ++y) {
    int left, right;
    if (!edgeColumns(mask, y, x0, x1, left, right)) continue;
    if (groupTop >= 0 && y - groupBottom >= minGap) {
      blurGrownBox(mask, cv::Rect(groupLeft, groupTop, groupRight - groupLeft + 1, groupBottom - groupTop + 1),
                   radius, size);
      groupTop = -1;
      groupLeft = x1;
      groupRight = -1;
    }
    if (groupTop < 0) groupTop = y;
    groupBottom = y;
    groupLeft = std::min(groupLeft, left);
    groupRight = std::max(groupRight, right);
  }
  if (groupTop >= 0) {
    blurGrownBox(mask, cv::Rect(groupLeft, groupTop, groupRight - groupLeft + 1, groupBottom - groupTop + 1), radius,
                 size);
  }
}

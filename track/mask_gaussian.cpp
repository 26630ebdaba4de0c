#include "track/mask_gaussian.h"

#include <algorithm>

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>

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

// The first and last columns of [x0, x1) where row y has an edge pixel: a
// 255 with a 0 beside it, above or below (a neighbour beyond the image is
// the pixel itself, as the replicated border makes it). False when there is
// none. Pixels outside [x0, x1) are 0 by the caller's contract.
bool edgeColumns(const cv::Mat& mask, int y, int x0, int x1, int& left, int& right) {
  const uchar* row = mask.ptr<uchar>(y);
  const uchar* up = mask.ptr<uchar>(y > 0 ? y - 1 : y);
  const uchar* down = mask.ptr<uchar>(y + 1 < mask.rows ? y + 1 : y);
  const int lastColumn = mask.cols - 1;
  auto edgeAt = [&](int x) {
    const uchar l = x > 0 ? row[x - 1] : row[x], r = x < lastColumn ? row[x + 1] : row[x];
    return (row[x] & ~(l & r & up[x] & down[x]) & 0xFF) != 0;
  };
  // The columns whose both neighbours lie in the image, sixteen at a time.
  const int from = std::max(x0, 1), to = std::min(x1, lastColumn);
  left = x1;
  right = -1;
  if (x0 < from && edgeAt(x0)) left = right = x0;
  int x = from;
#if CV_SIMD128
  for (; x + 16 <= to; x += 16) {
    const cv::v_uint8x16 middle = cv::v_load(row + x);
    const cv::v_uint8x16 all = cv::v_load(row + x - 1) & cv::v_load(row + x + 1) & cv::v_load(up + x) &
                               cv::v_load(down + x);
    const int lanes = cv::v_signmask((middle & ~all) != cv::v_setzero_u8());
    if (!lanes) continue;
    if (right < 0) left = x + __builtin_ctz(static_cast<unsigned>(lanes));
    right = x + 31 - __builtin_clz(static_cast<unsigned>(lanes));
  }
#endif
  for (; x < to; ++x) {
    if (!edgeAt(x)) continue;
    if (right < 0) left = x;
    right = x;
  }
  if (to < x1 && to >= x0 && edgeAt(to)) {
    if (right < 0) left = to;
    right = to;
  }
  return right >= 0;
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

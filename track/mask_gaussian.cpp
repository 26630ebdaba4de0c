#include "track/mask_gaussian.h"

#include <algorithm>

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

}  // namespace

void gaussianBlurAround(cv::Mat& mask, const cv::Rect& foreground, int size) {
  if (foreground.empty()) return;
  const int radius = size / 2;
  // The foreground's rows fall into groups, each filtered over its own box.
  // Groups are filtered in place one after the other, top to bottom, so a
  // group must not read what the one above it wrote: the one above writes
  // down to `radius` rows below its last row, a group reads from 2 * radius
  // rows above its first, so groups lie more than 3 * radius rows apart.
  const int minGap = 3 * radius + 1;
  const int x0 = foreground.x, x1 = foreground.x + foreground.width;
  int groupTop = -1, groupBottom = -1, groupLeft = x1, groupRight = -1;
  for (int y = foreground.y; y < foreground.y + foreground.height; ++y) {
    const uchar* row = mask.ptr<uchar>(y);
    uchar any = 0;
    for (int x = x0; x < x1; ++x) any |= row[x];
    if (!any) continue;
    int left = x0, right = x1 - 1;
    while (!row[left]) ++left;
    while (!row[right]) --right;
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

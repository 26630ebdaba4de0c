#include "mask_gaussian.h"

#include <opencv2/imgproc.hpp>

void gaussianBlurAround(cv::Mat& mask, const cv::Rect& foreground, int size) {
  if (foreground.empty()) return;
  const int radius = size / 2;
  const cv::Rect grown = cv::Rect(foreground.x - radius, foreground.y - radius, foreground.width + 2 * radius,
                                  foreground.height + 2 * radius) &
                         cv::Rect(0, 0, mask.cols, mask.rows);
  // A view into the mask: the filter reads the pixels around it (zeros,
  // outside the grown box) as the whole-image filter would, and replicates
  // only the image's own border.
  cv::Mat view = mask(grown);
  cv::GaussianBlur(view, view, cv::Size(size, size), 0, 0, cv::BORDER_REPLICATE);
}

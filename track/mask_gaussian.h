// The Gaussian smoothing of a mask that is zero outside a known box.
#ifndef HUEPILOT_MASK_GAUSSIAN_H
#define HUEPILOT_MASK_GAUSSIAN_H

#include <opencv2/core.hpp>

// Smooths mask (8-bit, one channel, every pixel 0 or 255) in place with
// the size x size Gaussian of cv::GaussianBlur (sigma from the size, border
// replicated), given that every pixel outside foreground is 0: only pixels
// within the kernel's radius of an edge pixel (a 255 beside a 0) can change,
// so only those are filtered, band by band of rows and, within a band, over
// the columns round its edge pixels, each reading its surroundings as the
// whole-image filter does; a solid 255 interior is left as it is, as the
// filter leaves it. The result equals
// cv::GaussianBlur(mask, mask, Size(size, size), 0, 0, BORDER_REPLICATE)
// bit for bit; the nine-pixel kernel is filtered here, in the fixed-point
// arithmetic of OpenCV's 8-bit filter (its weights taken from
// cv::getGaussianKernel), the others by OpenCV. An empty foreground leaves
// the (all-zero) mask as it is.
void gaussianBlurAround(cv::Mat& mask, const cv::Rect& foreground, int size);

#endif

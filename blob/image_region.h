// Addressing the pixels of an image's working region, shared by the blob
// operations. Internal to the blob analysis.
#ifndef HUEPILOT_IMAGE_REGION_H
#define HUEPILOT_IMAGE_REGION_H

#include <cstddef>

#include "blob.h"

// The part of an image an operation works on: its region of interest, or the
// whole image. The channel of interest is ignored.
struct ImageRegion {
  unsigned int x;
  unsigned int y;
  unsigned int width;
  unsigned int height;
};

inline ImageRegion regionOf(const IplImage* img) {
  if (img->roi) {
    return ImageRegion{static_cast<unsigned int>(img->roi->xOffset), static_cast<unsigned int>(img->roi->yOffset),
                       static_cast<unsigned int>(img->roi->width), static_cast<unsigned int>(img->roi->height)};
  }
  return ImageRegion{0, 0, static_cast<unsigned int>(img->width), static_cast<unsigned int>(img->height)};
}

// True when width x height pixels, counted from the image's region corner,
// stay inside the image.
inline bool coversExtent(const IplImage* img, unsigned int width, unsigned int height) {
  const ImageRegion region = regionOf(img);
  return static_cast<unsigned long long>(region.x) + width <= static_cast<unsigned int>(img->width) &&
         static_cast<unsigned long long>(region.y) + height <= static_cast<unsigned int>(img->height);
}

// Row y of a label image's region, so that labelRow(...)[x] is label (x, y).
// Rows are widthStep / 4 labels apart.
inline CvLabel* labelRow(const IplImage* img, const ImageRegion& region, unsigned int y) {
  const std::size_t stride = static_cast<std::size_t>(img->widthStep) / 4;
  return reinterpret_cast<CvLabel*>(img->imageData) + (region.y + static_cast<std::size_t>(y)) * stride + region.x;
}

// First byte of pixel (0, y) of an 8-bit image's region; rows are widthStep
// bytes apart, pixels nChannels bytes.
inline unsigned char* pixelRow(const IplImage* img, const ImageRegion& region, unsigned int y) {
  return reinterpret_cast<unsigned char*>(img->imageData) +
         (region.y + static_cast<std::size_t>(y)) * static_cast<std::size_t>(img->widthStep) +
         static_cast<std::size_t>(img->nChannels) * region.x;
}

#endif

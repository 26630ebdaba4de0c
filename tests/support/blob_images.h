// Images for the blob-analysis tests: owned IplImages, masks drawn as rows of
// text, label images from grids of numbers, and pixel access. labelAt and
// byteAt address the whole image; regionLabelAt addresses the image's region
// (its region of interest, else the whole image).
#ifndef HUEPILOT_BLOB_IMAGES_H
#define HUEPILOT_BLOB_IMAGES_H

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/core_c.h>

#include "blob.h"

struct ImageRelease {
  void operator()(IplImage* img) const { cvReleaseImage(&img); }
};
using Image = std::unique_ptr<IplImage, ImageRelease>;

// An image whose every byte, padding included, is `fill`.
inline Image makeImage(int width, int height, int depth, int channels, unsigned char fill = 0) {
  Image img(cvCreateImage(cvSize(width, height), depth, channels));
  std::memset(img->imageData, fill, static_cast<size_t>(img->imageSize));
  return img;
}

// A label image with every element, padding included, set to `fill`.
inline Image makeLabelImage(int width, int height, CvLabel fill) {
  Image img(cvCreateImage(cvSize(width, height), IPL_DEPTH_LABEL, 1));
  CvLabel* data = reinterpret_cast<CvLabel*>(img->imageData);
  for (int i = 0; i < img->imageSize / 4; ++i) data[i] = fill;
  return img;
}

// Element (x, y) of the whole image, ignoring any region of interest.
inline CvLabel& labelAt(IplImage* img, int x, int y) {
  return reinterpret_cast<CvLabel*>(img->imageData + static_cast<size_t>(y) * img->widthStep)[x];
}
inline unsigned char& byteAt(IplImage* img, int x, int y) {
  return reinterpret_cast<unsigned char*>(img->imageData + static_cast<size_t>(y) * img->widthStep)[x];
}

inline int regionX(const IplImage* img) { return img->roi ? img->roi->xOffset : 0; }
inline int regionY(const IplImage* img) { return img->roi ? img->roi->yOffset : 0; }
inline int regionWidth(const IplImage* img) { return img->roi ? img->roi->width : img->width; }
inline int regionHeight(const IplImage* img) { return img->roi ? img->roi->height : img->height; }

// Label (x, y) of the image's region.
inline CvLabel& regionLabelAt(IplImage* img, int x, int y) {
  return labelAt(img, regionX(img) + x, regionY(img) + y);
}

// Writes a row-major grid into the image's region, from its corner.
inline void writeLabels(IplImage* img, const std::vector<CvLabel>& cells) {
  const int width = regionWidth(img);
  for (size_t i = 0; i < cells.size(); ++i) {
    regionLabelAt(img, static_cast<int>(i) % width, static_cast<int>(i) / width) = cells[i];
  }
}

// The labels of the image's region as a row-major grid.
inline std::vector<uint32_t> regionLabels(IplImage* img) {
  std::vector<uint32_t> cells;
  for (int y = 0; y < regionHeight(img); ++y)
    for (int x = 0; x < regionWidth(img); ++x) cells.push_back(regionLabelAt(img, x, y));
  return cells;
}

// A zero-filled label image holding a row-major grid of width x height labels.
inline Image labelImage(int width, int height, const std::vector<CvLabel>& cells) {
  Image img = makeImage(width, height, IPL_DEPTH_LABEL, 1);
  writeLabels(img.get(), cells);
  return img;
}

// A mask drawn as rows of text: '#' is foreground (255), anything else 0.
inline Image makeMask(const std::vector<std::string>& rows) {
  const int height = static_cast<int>(rows.size());
  const int width = height ? static_cast<int>(rows[0].size()) : 0;
  Image mask = makeImage(width, height, IPL_DEPTH_8U, 1);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) byteAt(mask.get(), x, y) = rows[y][x] == '#' ? 255 : 0;
  return mask;
}

// A view of the whole 8-bit image, ignoring its region of interest.
inline cv::Mat wholeOf(IplImage* img) {
  return cv::Mat(img->height, img->width, CV_MAKETYPE(CV_8U, img->nChannels), img->imageData, img->widthStep);
}

#endif

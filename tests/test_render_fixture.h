// Shared helpers of the moments and rendering tests: label images written
// from a grid of numbers, blob records measured from them by direct sums (so
// the tests do not depend on the labelling), reports caught from cvError,
// and captured console streams.
#ifndef HUEPILOT_TEST_RENDER_FIXTURE_H
#define HUEPILOT_TEST_RENDER_FIXTURE_H

#include <opencv2/core/core_c.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "blob.h"
#include "cv_report.h"

struct ImageRelease {
  void operator()(IplImage* img) const { cvReleaseImage(&img); }
};
using Image = std::unique_ptr<IplImage, ImageRelease>;

// A zero-filled image.
inline Image createImage(int width, int height, int depth, int channels) {
  Image img(cvCreateImage(cvSize(width, height), depth, channels));
  cvSetZero(img.get());
  return img;
}

// The label at (x, y) of the image's region (its ROI, else the whole image).
inline CvLabel& labelAt(IplImage* img, int x, int y) {
  int ox = img->roi ? img->roi->xOffset : 0;
  int oy = img->roi ? img->roi->yOffset : 0;
  return reinterpret_cast<CvLabel*>(img->imageData + (oy + y) * img->widthStep)[ox + x];
}

inline int regionWidth(const IplImage* img) { return img->roi ? img->roi->width : img->width; }
inline int regionHeight(const IplImage* img) { return img->roi ? img->roi->height : img->height; }

// Writes a row-major grid into the image's region, from its corner.
inline void writeLabels(IplImage* img, const std::vector<CvLabel>& cells) {
  int width = regionWidth(img);
  for (size_t i = 0; i < cells.size(); ++i) {
    labelAt(img, static_cast<int>(i) % width, static_cast<int>(i) / width) = cells[i];
  }
}

// A label image holding a row-major grid of width x height labels.
inline Image labelImage(int width, int height, const std::vector<CvLabel>& cells) {
  Image img = createImage(width, height, IPL_DEPTH_LABEL, 1);
  writeLabels(img.get(), cells);
  return img;
}

// The record the labelling would make for one label of the image's region:
// area, inclusive bounds, raw moments and centroid; moments not yet computed.
inline CvBlob blobOf(IplImage* img, CvLabel label) {
  CvBlob blob{};
  blob.label = label;
  blob.minx = blob.miny = ~0u;
  for (int y = 0; y < regionHeight(img); ++y) {
    for (int x = 0; x < regionWidth(img); ++x) {
      if (labelAt(img, x, y) != label) continue;
      unsigned int ux = x, uy = y;
      ++blob.area;
      blob.minx = std::min(blob.minx, ux);
      blob.maxx = std::max(blob.maxx, ux);
      blob.miny = std::min(blob.miny, uy);
      blob.maxy = std::max(blob.maxy, uy);
      blob.m10 += ux;
      blob.m01 += uy;
      blob.m11 += ux * uy;
      blob.m20 += ux * ux;
      blob.m02 += uy * uy;
    }
  }
  blob.centroid.x = blob.m10 / blob.area;
  blob.centroid.y = blob.m01 / blob.area;
  return blob;
}

// A blob set that owns its records, as the labelling leaves it.
struct BlobSet {
  CvBlobs blobs;

  BlobSet() = default;
  // One record for each distinct non-zero label of the image's region.
  explicit BlobSet(IplImage* img) {
    for (int y = 0; y < regionHeight(img); ++y) {
      for (int x = 0; x < regionWidth(img); ++x) {
        CvLabel label = labelAt(img, x, y);
        if (label != 0 && !blobs.count(label)) add(blobOf(img, label));
      }
    }
  }
  BlobSet(const BlobSet&) = delete;
  BlobSet& operator=(const BlobSet&) = delete;
  ~BlobSet() {
    for (auto& entry : blobs) delete entry.second;
  }

  CvBlob& add(const CvBlob& blob) {
    CvBlob* record = new CvBlob(blob);
    blobs[blob.label] = record;
    return *record;
  }
  void remove(CvLabel label) {
    delete blobs.at(label);
    blobs.erase(label);
  }
  CvBlob& operator[](CvLabel label) { return *blobs.at(label); }
};

// Sends a standard stream into a string for the lifetime of the object.
class Capture {
 public:
  explicit Capture(std::ostream& stream) : stream_(stream), saved_(stream.rdbuf(&buffer_)) {}
  ~Capture() { stream_.rdbuf(saved_); }
  std::string text() const { return buffer_.str(); }

 private:
  std::ostream& stream_;
  std::stringbuf buffer_;
  std::streambuf* saved_;
};

// A view of the whole image, ignoring its ROI.
inline cv::Mat wholeOf(IplImage* img) {
  return cv::Mat(img->height, img->width, CV_MAKETYPE(CV_8U, img->nChannels), img->imageData,
                 img->widthStep);
}

#endif

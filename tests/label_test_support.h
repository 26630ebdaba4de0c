// Helpers shared by the labelling and filtering tests: owned images, masks
// drawn from text, pixel access by region, and capture of cvError reports.
#ifndef HUEPILOT_LABEL_TEST_SUPPORT_H
#define HUEPILOT_LABEL_TEST_SUPPORT_H

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/core/core_c.h>

#include "blob.h"
#include "cv_report.h"
#include "label_reference.h"

namespace labeltest {

struct ImageRelease {
  void operator()(IplImage* img) const { cvReleaseImage(&img); }
};
using Image = std::unique_ptr<IplImage, ImageRelease>;

// An image whose every byte is `fill`.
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

// A mask drawn as rows of text: '#' is foreground (255), anything else 0.
inline Image makeMask(const std::vector<std::string>& rows) {
  const int height = static_cast<int>(rows.size());
  const int width = height ? static_cast<int>(rows[0].size()) : 0;
  Image mask = makeImage(width, height, IPL_DEPTH_8U, 1);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) byteAt(mask.get(), x, y) = rows[y][x] == '#' ? 255 : 0;
  return mask;
}

// Deletes the records a blob set owns and empties it.
inline void releaseBlobs(CvBlobs& blobs) {
  for (auto& entry : blobs) delete entry.second;
  blobs.clear();
}

// A blob set that releases its records when it goes out of scope.
struct OwnedBlobs {
  CvBlobs blobs;
  OwnedBlobs() = default;
  OwnedBlobs(const OwnedBlobs&) = delete;
  OwnedBlobs& operator=(const OwnedBlobs&) = delete;
  ~OwnedBlobs() { releaseBlobs(blobs); }
};

// A record with just a label and an area, as the filters read them.
inline CvBlob* newBlob(CvLabel label, unsigned int area) {
  CvBlob* blob = new CvBlob();
  blob->label = label;
  blob->area = area;
  return blob;
}

// Every field of every record, in label order, as the reference says.
inline void expectBlobs(const CvBlobs& blobs, const std::vector<ReferenceBlob>& expected) {
  ASSERT_EQ(blobs.size(), expected.size());
  size_t i = 0;
  for (const auto& entry : blobs) {
    const CvBlob& blob = *entry.second;
    const ReferenceBlob& e = expected[i++];
    SCOPED_TRACE("blob " + std::to_string(e.label));
    EXPECT_EQ(entry.first, e.label);
    EXPECT_EQ(blob.label, e.label);
    EXPECT_EQ(blob.area, e.area);
    EXPECT_EQ(blob.minx, e.minx);
    EXPECT_EQ(blob.maxx, e.maxx);
    EXPECT_EQ(blob.miny, e.miny);
    EXPECT_EQ(blob.maxy, e.maxy);
    EXPECT_EQ(blob.m10, e.m10);
    EXPECT_EQ(blob.m01, e.m01);
    EXPECT_EQ(blob.m11, e.m11);
    EXPECT_EQ(blob.m20, e.m20);
    EXPECT_EQ(blob.m02, e.m02);
    EXPECT_EQ(blob.centroid.x, e.centroidX);
    EXPECT_EQ(blob.centroid.y, e.centroidY);
    EXPECT_FALSE(blob.centralMoments);
    EXPECT_EQ(blob.parent, nullptr);
    EXPECT_EQ(blob.rank, e.rank);
  }
}

}  // namespace labeltest

#endif

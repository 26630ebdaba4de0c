// Fuzz harness for the blob analysis: a mask whose size, regions of
// interest and pixels come from the input is labelled, filtered, measured
// and rendered, and each result is compared with the label oracle.
//
// Input: width, height, region flags and offsets, render mode, alpha, area
// bounds (one byte each), then the mask, one bit a pixel, row by row; bits
// past the end of the input are background.
#include <cmath>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/core_c.h>

#include "blob.h"
#include "support/blob_images.h"
#include "fuzz_check.h"
#include "support/label_oracle.h"

namespace {

const int maxSide = 48;
const CvLabel sentinel = 0xDEADBEEF;  // label-image pixels outside its region

struct Input {
  const uint8_t* data;
  size_t size;
  size_t next = 0;
  uint8_t byte() { return next < size ? data[next++] : 0; }
  bool bit(size_t index) const {
    const size_t at = next + index / 8;
    return at < size && (data[at] >> (index % 8)) & 1;
  }
};

bool near(double a, double b) { return std::fabs(a - b) <= 1e-9 * (1 + std::fabs(a) + std::fabs(b)); }

void checkBlobs(const CvBlobs& blobs, const labeltest::OracleResult& ref) {
  FUZZ_CHECK(blobs.size() == ref.blobs.size());
  size_t i = 0;
  for (const auto& entry : blobs) {
    const CvBlob& b = *entry.second;
    const labeltest::OracleBlob& r = ref.blobs[i++];
    FUZZ_CHECK(entry.first == r.label && b.label == r.label);
    FUZZ_CHECK(b.area == r.area);
    FUZZ_CHECK(b.minx == r.minx && b.maxx == r.maxx && b.miny == r.miny && b.maxy == r.maxy);
    FUZZ_CHECK(b.m10 == r.m10 && b.m01 == r.m01 && b.m11 == r.m11 && b.m20 == r.m20 && b.m02 == r.m02);
    FUZZ_CHECK(b.centroid.x == r.centroidX && b.centroid.y == r.centroidY);
  }
}

// Central moments and orientation of every blob, from the oracle's labels.
void checkMoments(CvBlobs& blobs, const IplImage* labels, const labeltest::OracleResult& ref, int width,
                  int height) {
  for (auto& entry : blobs) {
    CvBlob* blob = entry.second;
    double u11 = 0, u20 = 0, u02 = 0;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        if (ref.labels[static_cast<size_t>(y) * width + x] != blob->label) continue;
        const double dx = x - blob->centroid.x, dy = y - blob->centroid.y;
        u11 += dx * dy;
        u20 += dx * dx;
        u02 += dy * dy;
      }
    }
    cvCentralMoments(blob, labels);
    FUZZ_CHECK(blob->centralMoments);
    FUZZ_CHECK(near(blob->u11, u11) && near(blob->u20, u20) && near(blob->u02, u02));
    const double angle = cvAngle(blob);
    FUZZ_CHECK(angle >= -M_PI / 2 - 1e-12 && angle <= M_PI / 2 + 1e-12);
    // The axis, not its direction: compare the doubled angle, which has no
    // jump where the two ends of the range meet.
    const double expected = std::atan2(2 * u11, u20 - u02);
    FUZZ_CHECK(std::fabs(std::cos(2 * angle) - std::cos(expected)) < 1e-6);
    FUZZ_CHECK(std::fabs(std::sin(2 * angle) - std::sin(expected)) < 1e-6);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{data, size};
  const int width = in.byte() % maxSide + 1;
  const int height = in.byte() % maxSide + 1;
  const uint8_t regions = in.byte();
  const bool maskRoi = regions & 1, labelRoi = regions & 2;
  const int mx = maskRoi ? in.byte() % 8 : 0, my = maskRoi ? in.byte() % 8 : 0;
  const int lx = labelRoi ? in.byte() % 8 : 0, ly = labelRoi ? in.byte() % 8 : 0;
  const int maskPad = in.byte() % 6, labelPad = in.byte() % 6;
  // Drawing only: the printing flags would fill the fuzzer's console.
  const unsigned short mode = in.byte() & (BLOB_DRAW_PAINT | BLOB_DRAW_CROSS | BLOB_DRAW_BOX | BLOB_DRAW_AXIS);
  const double alpha = in.byte() / 255.0;
  const unsigned int minArea = in.byte(), maxArea = in.byte() * 8u;

  std::vector<uint8_t> grid(static_cast<size_t>(width) * height);
  for (size_t i = 0; i < grid.size(); ++i) grid[i] = in.bit(i) ? 255 : 0;

  // Outside the mask's region every byte is foreground, so reading it shows.
  Image mask = makeImage(width + mx + (maskRoi ? maskPad : 0), height + my + (maskRoi ? maskPad : 0),
                         IPL_DEPTH_8U, 1, 0x5A);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) byteAt(mask.get(), mx + x, my + y) = grid[static_cast<size_t>(y) * width + x];
  if (maskRoi) cvSetImageROI(mask.get(), cvRect(mx, my, width, height));
  Image labels = makeLabelImage(width + lx + (labelRoi ? labelPad : 0), height + ly + (labelRoi ? labelPad : 0),
                                sentinel);
  if (labelRoi) cvSetImageROI(labels.get(), cvRect(lx, ly, width, height));

  CvBlobs blobs;
  const unsigned int count = cvLabel(mask.get(), labels.get(), blobs);
  const labeltest::OracleResult ref = labeltest::oracleLabel(grid, width, height);
  FUZZ_CHECK(count == ref.count);
  checkBlobs(blobs, ref);
  for (int y = 0; y < labels->height; ++y) {
    for (int x = 0; x < labels->width; ++x) {
      const int rx = x - lx, ry = y - ly;
      const bool inside = rx >= 0 && ry >= 0 && rx < width && ry < height;
      FUZZ_CHECK(labelAt(labels.get(), x, y) == (inside ? ref.labels[static_cast<size_t>(ry) * width + rx] : sentinel));
    }
  }

  checkMoments(blobs, labels.get(), ref, width, height);

  // Rendering into a copy of a grey picture the size of the label region.
  Image source = makeImage(width, height, IPL_DEPTH_8U, 3, 0x40);
  Image dest = makeImage(width, height, IPL_DEPTH_8U, 3, 0x40);
  cvRenderBlobs(labels.get(), blobs, source.get(), dest.get(), mode, alpha);
  if ((mode & (BLOB_DRAW_CROSS | BLOB_DRAW_BOX | BLOB_DRAW_AXIS)) == 0) {
    // Painting alone touches labelled pixels only.
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        if (ref.labels[static_cast<size_t>(y) * width + x] == 0 || mode == 0)
          for (int c = 0; c < 3; ++c)
            FUZZ_CHECK(byteAt(dest.get(), 3 * x + c, y) == 0x40);
  }

  // The area filter keeps exactly the blobs within the bounds; the greater
  // blob is the largest of them, the lowest label on a tie.
  cvFilterByArea(blobs, minArea, maxArea);
  CvLabel largest = 0;
  unsigned int largestArea = 0;
  size_t kept = 0;
  for (const labeltest::OracleBlob& r : ref.blobs) {
    if (r.area < minArea || r.area > maxArea) {
      FUZZ_CHECK(blobs.count(r.label) == 0);
      continue;
    }
    ++kept;
    FUZZ_CHECK(blobs.count(r.label) == 1);
    if (r.area > largestArea) {
      largest = r.label;
      largestArea = r.area;
    }
  }
  FUZZ_CHECK(blobs.size() == kept);
  FUZZ_CHECK(cvGreaterBlob(blobs) == largest);

  for (auto& entry : blobs) delete entry.second;
  return 0;
}

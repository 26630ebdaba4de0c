// Operations on a labelled blob set: area filter, largest blob, central
// moments, orientation and rendering.
#include "blob.h"
#include "image_region.h"
#include "precondition.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <vector>

#include <opencv2/core/core_c.h>
#include <opencv2/imgproc.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

void cvFilterByArea(CvBlobs& blobs, unsigned int minArea, unsigned int maxArea) {
  for (CvBlobs::iterator it = blobs.begin(); it != blobs.end();) {
    CvBlob* blob = it->second;
    if (blob->area >= minArea && blob->area <= maxArea) {
      ++it;
    } else {
      delete blob;
      it = blobs.erase(it);
    }
  }
}

CvLabel cvGreaterBlob(const CvBlobs& blobs) {
  unsigned int bestArea = 0;
  CvLabel bestLabel = 0;
  for (CvBlobs::const_iterator it = blobs.begin(); it != blobs.end(); ++it) {
    // Strictly greater: on a tie the lowest label wins.
    if (it->second->area > bestArea) {
      bestArea = it->second->area;
      bestLabel = it->second->label;
    }
  }
  return bestLabel;
}

namespace {

// The preconditions of this file, each with the fixed line number its
// report carries.
const char sourceName[] = "blob.cpp";
enum Check { momentsImageCheck, angleMomentsCheck, renderLabelImageCheck, renderDestImageCheck,
             renderSourceFormatCheck, renderSourceExtentCheck, renderDestExtentCheck };
const Precondition checks[] = {
    {"cvCentralMoments", "Assertion: img&&(img->depth==IPL_DEPTH_LABEL)&&(img->nChannels==1) failed", sourceName,
     75},
    {"cvAngle", "Assertion: blob->centralMoments failed", sourceName, 290},
    {"cvRenderBlobs",
     "Assertion: imgLabel&&(imgLabel->depth==IPL_DEPTH_LABEL)&&(imgLabel->nChannels==1) failed", sourceName, 160},
    {"cvRenderBlobs", "Assertion: imgDest&&(imgDest->depth==IPL_DEPTH_8U)&&(imgDest->nChannels==3) failed",
     sourceName, 161},
    {"cvRenderBlobs", "Assertion: imgSrc&&(imgSrc->depth==IPL_DEPTH_8U)&&(imgSrc->nChannels>=3) failed",
     sourceName, 162},
    {"cvRenderBlobs", "Assertion: coversExtent(imgSrc,width,height) failed", sourceName, 163},
    {"cvRenderBlobs", "Assertion: coversExtent(imgDest,width,height) failed", sourceName, 164},
};

// One palette entry, in this memory order.
struct Color {
  unsigned char red;
  unsigned char green;
  unsigned char blue;
};

// Truncates toward zero and keeps the low 8 bits.
inline unsigned char truncateToByte(double value) {
  return static_cast<unsigned char>(static_cast<unsigned int>(value));
}

// Colour of the k-th blob by rank: hues 77 degrees apart, saturation 0.5,
// value 1, with the fixed components as 127 and 255.
Color paletteColor(unsigned int k) {
  unsigned int hue = (77 * k) % 360;
  double h = hue / 60.0;
  double sector = std::floor(h);
  double f = h - sector;
  double fall = f * (-0.5) + 1.0;
  double rise = (1.0 - f) * (-0.5) + 1.0;
  unsigned char falling = truncateToByte(255.0 * fall);
  unsigned char rising = truncateToByte(255.0 * rise);
  switch (static_cast<int>(sector)) {
    case 0:
      return Color{255, rising, 127};
    case 1:
      return Color{falling, 255, 127};
    case 2:
      return Color{127, 255, rising};
    case 3:
      return Color{127, falling, 255};
    case 4:
      return Color{rising, 127, 255};
    default:
      return Color{255, 127, falling};
  }
}

// The palette by rank; it repeats after 360 ranks, since it depends on the
// rank only through 77 k mod 360.
const Color& rankColor(unsigned int k) {
  struct Palette {
    Color colors[360];
    Palette() {
      for (unsigned int k = 0; k < 360; ++k) colors[k] = paletteColor(k);
    }
  };
  static const Palette palette;
  return palette.colors[k % 360];
}

// Colours by label for one paint pass: a flat table over the blobs' label
// range, black for every label without a blob. Kept per thread and reused.
// Label ranges far beyond the image's pixel count (hand-made sets) are
// looked up in the sorted labels instead, with the same result.
class LabelColors {
 public:
  // records: the set's records in rank order.
  LabelColors(const std::vector<CvBlob*>& records, std::size_t pixelCount) {
    // Colours go by the records' own labels, which hand-made sets may give
    // in any order.
    Scratch& s = scratch();
    s.sorted.clear();
    maxLabel_ = 0;
    for (std::size_t k = 0; k < records.size(); ++k) {
      s.sorted.push_back(Entry{records[k]->label, rankColor(static_cast<unsigned int>(k % 360))});
      maxLabel_ = std::max(maxLabel_, records[k]->label);
    }
    const std::size_t flatLimit = std::max<std::size_t>(1u << 16, 4 * pixelCount);
    flat_ = maxLabel_ < flatLimit;
    if (flat_) {
      // Of two records with one label the later rank wins. One black entry
      // past the largest label stands for every label beyond it.
      s.table.assign(static_cast<std::size_t>(maxLabel_) + 2, Color{0, 0, 0});
      for (const Entry& e : s.sorted) s.table[e.label] = e.color;
    } else {
      // Stable, so that of two records with one label the later rank wins, as
      // in the flat table.
      std::stable_sort(s.sorted.begin(), s.sorted.end(),
                       [](const Entry& a, const Entry& b) { return a.label < b.label; });
    }
  }

  // The flat table, or null for a set looked up in its sorted labels. Index
  // it with clamped().
  const Color* flatTable() const { return flat_ ? scratch().table.data() : nullptr; }
  CvLabel clamped(CvLabel label) const { return label <= maxLabel_ ? label : maxLabel_ + 1; }

  Color operator()(CvLabel label) const {
    static const Color black = {0, 0, 0};
    if (label > maxLabel_) return black;
    const Scratch& s = scratch();
    if (flat_) return s.table[label];
    std::vector<Entry>::const_iterator it = std::upper_bound(
        s.sorted.begin(), s.sorted.end(), label, [](CvLabel l, const Entry& e) { return l < e.label; });
    if (it == s.sorted.begin() || (it - 1)->label != label) return black;
    return (it - 1)->color;
  }

 private:
  struct Entry {
    CvLabel label;
    Color color;
  };
  struct Scratch {
    std::vector<Color> table;
    std::vector<Entry> sorted;
  };
  static Scratch& scratch() {
    thread_local Scratch s;
    return s;
  }
  CvLabel maxLabel_;
  bool flat_;
};

// The records of one rendering, in the set's order; kept per thread and
// reused, so that the set's nodes are walked once.
std::vector<CvBlob*>& renderRecords() {
  thread_local std::vector<CvBlob*> records;
  return records;
}

const std::vector<CvBlob*>& recordsOf(const CvBlobs& blobs) {
  std::vector<CvBlob*>& records = renderRecords();
  records.clear();
  for (CvBlobs::const_iterator it = blobs.begin(); it != blobs.end(); ++it) records.push_back(it->second);
  return records;
}

// Opaque paint of one row of a label image with many small blobs, which
// alternate labelled and unlabelled pixels too often for a branch on each to
// be predicted: every pixel is written, keeping its own bytes where
// unlabelled, so that the pixels are those of the per-pixel loop. Apart from
// that loop, so as to leave its code as it is. The destination has three
// channels, as cvRenderBlobs requires.
__attribute__((noinline)) void paintSpeckledRow(const CvLabel* labels, unsigned char* destRow, unsigned int width,
                                                const LabelColors& colorOf) {
  const Color* const table = colorOf.flatTable();
  for (unsigned int x = 0; x < width; ++x, destRow += 3) {
    const CvLabel label = labels[x];
    const Color c = table[colorOf.clamped(label)];
    const unsigned char paint = static_cast<unsigned char>(0) - static_cast<unsigned char>(label != 0);
    destRow[0] = static_cast<unsigned char>((c.blue & paint) | (destRow[0] & ~paint));
    destRow[1] = static_cast<unsigned char>((c.green & paint) | (destRow[1] & ~paint));
    destRow[2] = static_cast<unsigned char>((c.red & paint) | (destRow[2] & ~paint));
  }
}

#if !defined(__SSE2__)
// True when the 16 labels at labels are all 0, read as eight 64-bit words
// rather than label by label.
inline bool allBackground16(const CvLabel* labels) {
  uint64_t any = 0;
  for (unsigned int k = 0; k < 8; ++k) {
    uint64_t pair;
    std::memcpy(&pair, labels + 2 * k, sizeof pair);
    any |= pair;
  }
  return any == 0;
}
#endif

// Bit k set where labels[k] is not the background, for the count (at most
// 16) labels at labels.
inline uint32_t labelledBits(const CvLabel* labels, unsigned int count) {
#if defined(__SSE2__)
  if (count == 16) {
    // Four labels per compare; the 32-bit results packed to bytes, then
    // their high bits gathered.
    const __m128i zero = _mm_setzero_si128();
    const __m128i* p = reinterpret_cast<const __m128i*>(labels);
    const __m128i a = _mm_cmpeq_epi32(_mm_loadu_si128(p), zero);
    const __m128i b = _mm_cmpeq_epi32(_mm_loadu_si128(p + 1), zero);
    const __m128i c = _mm_cmpeq_epi32(_mm_loadu_si128(p + 2), zero);
    const __m128i d = _mm_cmpeq_epi32(_mm_loadu_si128(p + 3), zero);
    const __m128i bytes = _mm_packs_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d));
    return ~static_cast<uint32_t>(_mm_movemask_epi8(bytes)) & 0xFFFFu;
  }
#else
  // Background is skipped sixteen labels (64 bytes) at a time.
  if (count == 16 && allBackground16(labels)) return 0;
#endif
  uint32_t bits = 0;
  for (unsigned int k = 0; k < count; ++k) bits |= static_cast<uint32_t>(labels[k] != 0) << k;
  return bits;
}

// The colour of label, looked up only where it is not the last one's.
inline Color runColor(CvLabel label, const LabelColors& colorOf, CvLabel& lastLabel, Color& color) {
  if (label != lastLabel) {
    color = colorOf(label);
    lastLabel = label;
  }
  return color;
}

// Paints the labelled pixels [x0, x1) of a row in their blobs' colours.
inline void paintRun(const CvLabel* labels, unsigned char* destRow, int destChannels, unsigned int x0,
                     unsigned int x1, const LabelColors& colorOf, CvLabel& lastLabel, Color& color) {
  unsigned char* dest = destRow + static_cast<std::size_t>(x0) * destChannels;
  for (unsigned int x = x0; x < x1; ++x, dest += destChannels) {
    const Color c = runColor(labels[x], colorOf, lastLabel, color);
    dest[0] = c.blue;
    dest[1] = c.green;
    dest[2] = c.red;
  }
}

// Blends the labelled pixels [x0, x1) of a source row with their blobs'
// colours into the destination row, each pixel read before it is written.
inline void blendRun(const CvLabel* labels, const unsigned char* srcRow, int srcChannels, unsigned char* destRow,
                     int destChannels, unsigned int x0, unsigned int x1, const LabelColors& colorOf,
                     CvLabel& lastLabel, Color& color, double alpha, double keep) {
  for (unsigned int x = x0; x < x1; ++x) {
    const Color c = runColor(labels[x], colorOf, lastLabel, color);
    const unsigned char* src = srcRow + static_cast<std::size_t>(x) * srcChannels;
    unsigned char* dest = destRow + static_cast<std::size_t>(x) * destChannels;
    unsigned char s0 = src[0], s1 = src[1], s2 = src[2];
    dest[0] = truncateToByte(keep * s0 + c.blue * alpha);
    dest[1] = truncateToByte(keep * s1 + c.green * alpha);
    dest[2] = truncateToByte(keep * s2 + c.red * alpha);
  }
}

// Blends every labelled pixel of the label extent with its blob's colour.
// Each destination pixel is written after its source pixel is read, so
// imgSrc and imgDest may be the same image. With alpha 1 the blend is the
// colour itself (0 * s + c * 1 is exactly c), so the source is not read.
void paintBlobs(const IplImage* imgLabel, const std::vector<CvBlob*>& records, const IplImage* imgSrc,
                IplImage* imgDest, double alpha) {
  const ImageRegion labelRegion = regionOf(imgLabel);
  const ImageRegion srcRegion = regionOf(imgSrc);
  const ImageRegion destRegion = regionOf(imgDest);
  const LabelColors colorOf(records, static_cast<std::size_t>(labelRegion.width) * labelRegion.height);
  const int srcChannels = imgSrc->nChannels;
  const int destChannels = imgDest->nChannels;
  const double keep = 1.0 - alpha;
  const bool opaque = alpha == 1.0;
  const unsigned int width = labelRegion.width;
  // Many small blobs: one per 64 pixels or more, as in noise.
  const std::size_t pixelCount = static_cast<std::size_t>(width) * labelRegion.height;
  const bool speckled = opaque && colorOf.flatTable() && records.size() * 64 > pixelCount;

  CvLabel lastLabel = 0;
  Color color = {0, 0, 0};
  for (unsigned int y = 0; y < labelRegion.height; ++y) {
    const CvLabel* labels = labelRow(imgLabel, labelRegion, y);
    const unsigned char* srcRow = pixelRow(imgSrc, srcRegion, y);
    unsigned char* destRow = pixelRow(imgDest, destRegion, y);
    if (speckled) {
      paintSpeckledRow(labels, destRow, width, colorOf);
      continue;
    }
    for (unsigned int block = 0; block < width; block += 16) {
      const unsigned int end = block + 16 < width ? block + 16 : width;
      // The block's labelled pixels come in runs of set bits; a run's
      // pixels are painted without a test for the background.
      uint32_t bits = labelledBits(labels + block, end - block);
      while (bits) {
        const unsigned int first = static_cast<unsigned int>(__builtin_ctz(bits));
        const unsigned int count = static_cast<unsigned int>(__builtin_ctz(~(bits >> first)));
        bits &= ~(((1u << count) - 1) << first);
        const unsigned int x0 = block + first, x1 = x0 + count;
        if (opaque) {
          paintRun(labels, destRow, destChannels, x0, x1, colorOf, lastLabel, color);
        } else {
          blendRun(labels, srcRow, srcChannels, destRow, destChannels, x0, x1, colorOf, lastLabel, color, alpha, keep);
        }
      }
    }
  }
}

void printBlobReport(std::ostream& out, const CvBlob& blob) {
  out << "Blob " << blob.label << std::endl;
  out << " - Bounding box: (" << blob.minx << ", " << blob.miny << ") - (" << blob.maxx << ", "
      << blob.maxy << ")" << std::endl;
  out << " - Bounding box area: " << (blob.maxx - blob.minx + 1) * (blob.maxy - blob.miny + 1)
      << std::endl;
  out << " - Area: " << blob.area << std::endl;
  out << " - Centroid: (" << blob.centroid.x << ", " << blob.centroid.y << ")" << std::endl;
  out << std::endl;
}

// Green line of length 2L through the centroid along the major axis, with L
// half the longer side of the bounding box (without the +1).
void drawOrientation(const IplImage* imgLabel, CvBlob* blob, cv::Mat& dest) {
  cvCentralMoments(blob, imgLabel);
  double angle = cvAngle(blob);
  unsigned int dx = blob->maxx - blob->minx;
  unsigned int dy = blob->maxy - blob->miny;
  double halfLength = 0.5 * static_cast<double>(dx > dy ? dx : dy);
  double c = std::cos(angle) * halfLength;
  double s = std::sin(angle) * halfLength;
  double cx = blob->centroid.x, cy = blob->centroid.y;
  // cv::line with thickness 1, 8-connected and no fractional bits sets the
  // pixels of this iterator, clipped to the image, left to right; walking
  // it here spares cv::line's per-call set-up, which costs more than the
  // line itself for the one- or two-pixel axes of small blobs.
  cv::LineIterator line(dest, cv::Point(static_cast<int>(cx - c), static_cast<int>(cy - s)),
                        cv::Point(static_cast<int>(cx + c), static_cast<int>(cy + s)), 8, true);
  for (int i = 0; i < line.count; ++i, ++line) {
    uchar* pixel = *line;
    pixel[0] = 0;
    pixel[1] = 255;
    pixel[2] = 0;
  }
}

// A horizontal or vertical segment from (x0, y0) to (x1, y1), both ends
// included, clipped to the image: the pixels cv::line draws for it with
// thickness 1 (and cv::rectangle for each side of a box), set here directly.
void axisSegment(cv::Mat& dest, long long x0, long long y0, long long x1, long long y1, const cv::Vec3b& colour) {
  if (x0 > x1) std::swap(x0, x1);
  if (y0 > y1) std::swap(y0, y1);
  x0 = std::max(x0, 0LL);
  y0 = std::max(y0, 0LL);
  x1 = std::min(x1, static_cast<long long>(dest.cols) - 1);
  y1 = std::min(y1, static_cast<long long>(dest.rows) - 1);
  for (long long y = y0; y <= y1; ++y) {
    cv::Vec3b* row = dest.ptr<cv::Vec3b>(static_cast<int>(y));
    for (long long x = x0; x <= x1; ++x) row[x] = colour;
  }
}

// Red bounding box, one pixel wide, as cv::rectangle draws it from
// (minx, miny) to (maxx, maxy), each bound taken as an int.
void drawBox(const CvBlob& blob, cv::Mat& dest) {
  const cv::Vec3b red(0, 0, 255);
  const long long x0 = static_cast<int>(blob.minx), y0 = static_cast<int>(blob.miny);
  const long long x1 = static_cast<int>(blob.maxx), y1 = static_cast<int>(blob.maxy);
  axisSegment(dest, x0, y0, x1, y0, red);
  axisSegment(dest, x1, y0, x1, y1, red);
  axisSegment(dest, x1, y1, x0, y1, red);
  axisSegment(dest, x0, y1, x0, y0, red);
}

// Blue cross of two 7-pixel strokes on the centroid, truncated toward zero.
void drawCross(const CvBlob& blob, cv::Mat& dest) {
  const long long x = static_cast<int>(blob.centroid.x);
  const long long y = static_cast<int>(blob.centroid.y);
  const cv::Vec3b blue(255, 0, 0);
  axisSegment(dest, x - 3, y, x + 3, y, blue);
  axisSegment(dest, x, y - 3, x, y + 3, blue);
}

}  // namespace

void cvCentralMoments(CvBlob* blob, const IplImage* img) {
  static const char cvFuncName[] = "cvCentralMoments";
  // Computed once per record: a second call looks at nothing, not even img.
  if (blob->centralMoments) return;
  if (!precondition(img && (img->depth == IPL_DEPTH_LABEL) && (img->nChannels == 1), cvFuncName,
                    checks[momentsImageCheck])) {
    return;
  }

  // The sums are kept in locals, not in the record, so that each pixel's
  // additions stay in registers; they are the same additions in the same
  // order (raster order over the box), so the results are the same bits.
  // A closed form from the labelling's exact integer sums would round
  // differently: for the pixels (0, 0) to (3, 0) and (1, 1), m20 - cx m10
  // is 5.200000000000001 where the sum over the pixels is 5.2.
  double u11 = 0, u20 = 0, u02 = 0;

  // Scan the bounding box, clipped to the region so that a box that does not
  // belong to this image is never read outside it.
  const ImageRegion region = regionOf(img);
  if (region.width > 0 && region.height > 0 && blob->minx < region.width && blob->miny < region.height) {
    const unsigned int lastX = blob->maxx < region.width ? blob->maxx : region.width - 1;
    const unsigned int lastY = blob->maxy < region.height ? blob->maxy : region.height - 1;
    const CvLabel label = blob->label;
    const double cx = blob->centroid.x, cy = blob->centroid.y;
    // Each column's dx, worked out once for the box rather than once a
    // pixel: the same subtraction, so the same value.
    thread_local std::vector<double> columnDx;
    const std::size_t columns = static_cast<std::size_t>(lastX - blob->minx) + 1;
    columnDx.resize(columns);
    for (std::size_t i = 0; i < columns; ++i) columnDx[i] = static_cast<double>(blob->minx + i) - cx;
    const double* dxs = columnDx.data();
    for (unsigned int y = blob->miny; y <= lastY; ++y) {
      const CvLabel* boxRow = labelRow(img, region, y) + blob->minx;
      const double dy = static_cast<double>(y) - cy;
      for (std::size_t i = 0; i < columns; ++i) {
        if (boxRow[i] != label) continue;
        const double dx = dxs[i];
        u11 += dx * dy;
        u20 += dx * dx;
        u02 += dy * dy;
      }
    }
  }
  blob->u11 = u11;
  blob->u20 = u20;
  blob->u02 = u02;
  blob->centralMoments = true;
}

double cvAngle(CvBlob* blob) {
  static const char cvFuncName[] = "cvAngle";
  if (!precondition(blob->centralMoments, cvFuncName, checks[angleMomentsCheck])) {
    return 0.0;
  }
  return 0.5 * std::atan2(2.0 * blob->u11, blob->u20 - blob->u02);
}

void cvRenderBlobs(const IplImage* imgLabel, CvBlobs& blobs, IplImage* imgSrc, IplImage* imgDest,
                   unsigned short mode, double alpha) {
  static const char cvFuncName[] = "cvRenderBlobs";
  if (!precondition(imgLabel && (imgLabel->depth == IPL_DEPTH_LABEL) && (imgLabel->nChannels == 1), cvFuncName,
                    checks[renderLabelImageCheck]) ||
      !precondition(imgDest && (imgDest->depth == IPL_DEPTH_8U) && (imgDest->nChannels == 3), cvFuncName,
                    checks[renderDestImageCheck])) {
    return;
  }

  if (mode & BLOB_DRAW_PAINT) {
    // The paint pass reads imgSrc and writes imgDest over the whole label
    // extent: refuse images it would overrun.
    const ImageRegion extent = regionOf(imgLabel);
    const unsigned int width = extent.width, height = extent.height;
    if (!precondition(imgSrc && (imgSrc->depth == IPL_DEPTH_8U) && (imgSrc->nChannels >= 3), cvFuncName,
                      checks[renderSourceFormatCheck]) ||
        !precondition(coversExtent(imgSrc, width, height), cvFuncName, checks[renderSourceExtentCheck]) ||
        !precondition(coversExtent(imgDest, width, height), cvFuncName, checks[renderDestExtentCheck])) {
      return;
    }

    // Out-of-range weights are clamped; NaN counts as 0 (keep the source).
    if (!(alpha >= 0.0)) {
      alpha = 0.0;
    } else if (alpha > 1.0) {
      alpha = 1.0;
    }
    paintBlobs(imgLabel, recordsOf(blobs), imgSrc, imgDest, alpha);
  } else if (mode == 0) {
    return;
  }

  // The drawings go through one matrix header over the destination (its
  // region), made at the first drawing, where OpenCV's C drawing functions
  // would make one per call.
  cv::Mat dest;
  auto destination = [&dest, imgDest]() -> cv::Mat& {
    if (dest.empty()) dest = cv::cvarrToMat(imgDest);
    return dest;
  };
  // The set is walked once: the paint pass has put its records in order.
  const std::vector<CvBlob*>& records = (mode & BLOB_DRAW_PAINT) ? renderRecords() : recordsOf(blobs);
  for (CvBlob* blob : records) {
    if (mode & BLOB_PRINT_LOG) printBlobReport(std::clog, *blob);
    if (mode & BLOB_PRINT_OUT) printBlobReport(std::cout, *blob);
    if (mode & BLOB_DRAW_BOX) drawBox(*blob, destination());
    if (mode & BLOB_DRAW_AXIS) drawOrientation(imgLabel, blob, destination());
    if (mode & BLOB_DRAW_CROSS) drawCross(*blob, destination());
  }
}

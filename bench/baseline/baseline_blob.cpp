// Copies of the first, plainly written labelling and rendering.
#include "bench/baseline/baseline_blob.h"

#include <cmath>
#include <cstring>
#include <iostream>
#include <map>
#include <vector>

#include <opencv2/core/core_c.h>
#include <opencv2/imgproc/imgproc_c.h>

#include "image_region.h"

namespace {

// Every lookup the labelling makes is for a label it has handed out.
CvBlob* recordOf(CvBlobs& blobs, CvLabel label) { return blobs.find(label)->second; }

// Starts a new provisional blob holding the single pixel (x, y).
CvBlob* openBlob(CvBlobs& blobs, CvLabel label, unsigned int x, unsigned int y) {
  CvBlob* blob = new CvBlob();
  blob->label = label;
  blob->area = 1;
  blob->minx = blob->maxx = x;
  blob->miny = blob->maxy = y;
  blob->m10 = x;
  blob->m01 = y;
  blob->m11 = static_cast<double>(x * y);
  blob->m20 = static_cast<double>(x * x);
  blob->m02 = static_cast<double>(y * y);
  blob->centralMoments = false;
  blob->parent = nullptr;
  blob->rank = 0;
  blobs.insert(CvBlobs::value_type(label, blob));
  return blob;
}

// Adds the pixel's statistics to a record; the caller updates the bound that
// can grow.
void addPixel(CvBlob* blob, unsigned int x, unsigned int y) {
  blob->area += 1;
  blob->m10 += x;
  blob->m01 += y;
  blob->m11 += static_cast<double>(x * y);
  blob->m20 += static_cast<double>(x * x);
  blob->m02 += static_cast<double>(y * y);
}

// Sums a joined record into the root of its set.
void foldInto(CvBlob* root, const CvBlob* blob) {
  root->area += blob->area;
  if (blob->minx < root->minx) root->minx = blob->minx;
  if (blob->miny < root->miny) root->miny = blob->miny;
  if (blob->maxx > root->maxx) root->maxx = blob->maxx;
  if (blob->maxy > root->maxy) root->maxy = blob->maxy;
  root->m10 += blob->m10;
  root->m01 += blob->m01;
  root->m11 += blob->m11;
  root->m20 += blob->m20;
  root->m02 += blob->m02;
}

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

// Blends every labelled pixel of the label extent with its blob's colour.
// Each destination pixel is written after its source pixel is read, so
// imgSrc and imgDest may be the same image.
void paintBlobs(const IplImage* imgLabel, const CvBlobs& blobs, const IplImage* imgSrc,
                IplImage* imgDest, double alpha) {
  std::map<CvLabel, Color> palette;
  unsigned int k = 0;
  for (CvBlobs::const_iterator it = blobs.begin(); it != blobs.end(); ++it, ++k) {
    palette[it->second->label] = paletteColor(k);
  }

  const ImageRegion labelRegion = regionOf(imgLabel);
  const ImageRegion srcRegion = regionOf(imgSrc);
  const ImageRegion destRegion = regionOf(imgDest);
  const int srcChannels = imgSrc->nChannels;
  const int destChannels = imgDest->nChannels;
  const double keep = 1.0 - alpha;

  // Runs of one label are common; remember the last lookup. Map nodes stay put.
  CvLabel lastLabel = 0;
  const Color* lastColor = nullptr;
  for (unsigned int y = 0; y < labelRegion.height; ++y) {
    const CvLabel* labels = labelRow(imgLabel, labelRegion, y);
    const unsigned char* src = pixelRow(imgSrc, srcRegion, y);
    unsigned char* dest = pixelRow(imgDest, destRegion, y);
    for (unsigned int x = 0; x < labelRegion.width; ++x, src += srcChannels, dest += destChannels) {
      CvLabel label = labels[x];
      if (label == 0) continue;
      if (!lastColor || label != lastLabel) {
        // A label without a blob (e.g. filtered out) gets black.
        lastColor = &palette[label];
        lastLabel = label;
      }
      unsigned char s0 = src[0], s1 = src[1], s2 = src[2];
      dest[0] = truncateToByte(keep * s0 + lastColor->blue * alpha);
      dest[1] = truncateToByte(keep * s1 + lastColor->green * alpha);
      dest[2] = truncateToByte(keep * s2 + lastColor->red * alpha);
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
void drawOrientation(const IplImage* imgLabel, CvBlob* blob, IplImage* imgDest) {
  cvCentralMoments(blob, imgLabel);
  double angle = cvAngle(blob);
  unsigned int dx = blob->maxx - blob->minx;
  unsigned int dy = blob->maxy - blob->miny;
  double halfLength = 0.5 * static_cast<double>(dx > dy ? dx : dy);
  double c = std::cos(angle) * halfLength;
  double s = std::sin(angle) * halfLength;
  double cx = blob->centroid.x, cy = blob->centroid.y;
  cvLine(imgDest, cvPoint(static_cast<int>(cx - c), static_cast<int>(cy - s)),
         cvPoint(static_cast<int>(cx + c), static_cast<int>(cy + s)), cvScalar(0, 255, 0, 0), 1, 8,
         0);
}

// Blue cross of two 7-pixel strokes on the centroid, truncated toward zero.
void drawCross(const CvBlob& blob, IplImage* imgDest) {
  int x = static_cast<int>(blob.centroid.x);
  int y = static_cast<int>(blob.centroid.y);
  CvScalar blue = cvScalar(255, 0, 0, 0);
  cvLine(imgDest, cvPoint(x - 3, y), cvPoint(x + 3, y), blue, 1, 8, 0);
  cvLine(imgDest, cvPoint(x, y - 3), cvPoint(x, y + 3), blue, 1, 8, 0);
}

}  // namespace

unsigned int baselineLabel(const IplImage* img, IplImage* imgOut, CvBlobs& blobs) {
  const ImageRegion maskRegion = regionOf(img);
  const ImageRegion labelRegion = regionOf(imgOut);

  // Clear the label image's region. Done row by row rather than with
  // cvSetZero, which refuses an image whose channel of interest is set.
  for (unsigned int y = 0; y < labelRegion.height; ++y) {
    std::memset(labelRow(imgOut, labelRegion, y), 0, labelRegion.width * sizeof(CvLabel));
  }
  for (CvBlobs::iterator it = blobs.begin(); it != blobs.end(); ++it) delete it->second;
  blobs.clear();

  // Scan: every foreground pixel joins its upper neighbour's provisional
  // blob, else its left neighbour's, else opens a new one. When both
  // neighbours are labelled differently their sets are merged.
  CvLabel lastLabel = 0;
  unsigned int count = 0;
  for (unsigned int y = 0; y < maskRegion.height; ++y) {
    const unsigned char* maskLine = pixelRow(img, maskRegion, y);
    CvLabel* labels = labelRow(imgOut, labelRegion, y);
    const CvLabel* labelsAbove = y > 0 ? labelRow(imgOut, labelRegion, y - 1) : nullptr;
    for (unsigned int x = 0; x < maskRegion.width; ++x) {
      if (maskLine[x] == 0) continue;
      ++count;
      const CvLabel up = labelsAbove ? labelsAbove[x] : 0;
      const CvLabel left = x > 0 ? labels[x - 1] : 0;
      if (up != 0) {
        CvBlob* upper = recordOf(blobs, up);
        addPixel(upper, x, y);
        if (y > upper->maxy) upper->maxy = y;
        labels[x] = up;
        // Compare labels, not roots: merge handles an already shared root.
        if (left != 0 && left != up) merge(upper, recordOf(blobs, left));
      } else if (left != 0) {
        CvBlob* leftBlob = recordOf(blobs, left);
        addPixel(leftBlob, x, y);
        if (x > leftBlob->maxx) leftBlob->maxx = x;
        labels[x] = left;
      } else {
        ++lastLabel;
        openBlob(blobs, lastLabel, x, y);
        labels[x] = lastLabel;
      }
    }
  }

  // Resolve: fold every joined record straight into its root, and map each
  // provisional label to its root's label. The keys are 1 to lastLabel.
  {
    std::vector<CvLabel> rootLabel(blobs.size() + 1);
    rootLabel[0] = 0;
    for (CvBlobs::iterator it = blobs.begin(); it != blobs.end(); ++it) {
      CvBlob* blob = it->second;
      CvBlob* root = find(blob);
      if (root != blob) foldInto(root, blob);
      rootLabel[it->first] = root->label;
    }

    // Relabel the label image's region.
    for (unsigned int y = 0; y < labelRegion.height; ++y) {
      CvLabel* labels = labelRow(imgOut, labelRegion, y);
      for (unsigned int x = 0; x < labelRegion.width; ++x) labels[x] = rootLabel[labels[x]];
    }
  }

  // Sweep: drop the joined records, finish the roots.
  for (CvBlobs::iterator it = blobs.begin(); it != blobs.end();) {
    CvBlob* blob = it->second;
    if (blob->parent) {
      delete blob;
      it = blobs.erase(it);
    } else {
      const double area = blob->area;
      blob->centroid.x = blob->m10 / area;
      blob->centroid.y = blob->m01 / area;
      ++it;
    }
  }
  return count;
}

void baselineRenderBlobs(const IplImage* imgLabel, CvBlobs& blobs, IplImage* imgSrc, IplImage* imgDest,
                         unsigned short mode, double alpha) {
  if (mode & BLOB_DRAW_PAINT) {
    // The paint pass reads imgSrc and writes imgDest over the whole label
    // extent: refuse images it would overrun.
    // Out-of-range weights are clamped; NaN counts as 0 (keep the source).
    if (!(alpha >= 0.0)) {
      alpha = 0.0;
    } else if (alpha > 1.0) {
      alpha = 1.0;
    }
    paintBlobs(imgLabel, blobs, imgSrc, imgDest, alpha);
  } else if (mode == 0) {
    return;
  }

  for (CvBlobs::iterator it = blobs.begin(); it != blobs.end(); ++it) {
    CvBlob* blob = it->second;
    if (mode & BLOB_PRINT_LOG) printBlobReport(std::clog, *blob);
    if (mode & BLOB_PRINT_OUT) printBlobReport(std::cout, *blob);
    if (mode & BLOB_DRAW_BOX) {
      cvRectangle(imgDest, cvPoint(static_cast<int>(blob->minx), static_cast<int>(blob->miny)),
                  cvPoint(static_cast<int>(blob->maxx), static_cast<int>(blob->maxy)),
                  cvScalar(0, 0, 255, 0), 1, 8, 0);
    }
    if (mode & BLOB_DRAW_AXIS) drawOrientation(imgLabel, blob, imgDest);
    if (mode & BLOB_DRAW_CROSS) drawCross(*blob, imgDest);
  }
}

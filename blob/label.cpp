// Connected-component labelling of 8-bit masks and label-image masking.
#include "blob.h"
#include "image_region.h"
#include "precondition.h"

#include <cstring>
#include <vector>

#include <opencv2/core/core_c.h>

namespace {

// The preconditions of this file, each with the fixed line number its
// report carries.
const char sourceName[] = "label.cpp";
enum Check { labelMaskCheck, labelImageCheck, labelRegionCheck, filterInputCheck, filterOutputCheck,
             filterOutputSizeCheck };
const Precondition checks[] = {
    {"cvLabel", "Assertion: img&&(img->depth==IPL_DEPTH_8U)&&(img->nChannels==1) failed", sourceName, 77},
    {"cvLabel", "Assertion: imgOut&&(imgOut->depth==IPL_DEPTH_LABEL)&&(imgOut->nChannels==1) failed", sourceName,
     78},
    {"cvLabel", "Assertion: (labelRegion.width>=maskRegion.width)&&(labelRegion.height>=maskRegion.height) failed",
     sourceName, 79},
    {"cvFilterLabels", "Assertion: imgIn&&(imgIn->depth==IPL_DEPTH_LABEL)&&(imgIn->nChannels==1) failed",
     sourceName, 328},
    {"cvFilterLabels", "Assertion: imgOut&&(imgOut->depth==IPL_DEPTH_8U)&&(imgOut->nChannels==1) failed",
     sourceName, 329},
    {"cvFilterLabels", "Assertion: coversExtent(imgOut,in.width,in.height) failed", sourceName, 330},
};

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

}  // namespace

void makeSet(CvBlob* blob) {
  blob->parent = nullptr;
  blob->rank = 0;
}

CvBlob* find(CvBlob* blob) {
  if (!blob->parent) return blob;
  blob->parent = find(blob->parent);
  return blob->parent;
}

void merge(CvBlob* a, CvBlob* b) {
  CvBlob* ra = find(a);
  CvBlob* rb = find(b);
  if (ra->rank > rb->rank) {
    rb->parent = ra;
  } else if (ra->rank < rb->rank) {
    ra->parent = rb;
  } else if (ra != rb) {
    // On a tie the first argument's root stays the root.
    ra->rank += 1;
    rb->parent = ra;
  }
}

unsigned int cvLabel(const IplImage* img, IplImage* imgOut, CvBlobs& blobs) {
  static const char cvFuncName[] = "cvLabel";
  if (!precondition(img && (img->depth == IPL_DEPTH_8U) && (img->nChannels == 1), cvFuncName,
                    checks[labelMaskCheck]) ||
      !precondition(imgOut && (imgOut->depth == IPL_DEPTH_LABEL) && (imgOut->nChannels == 1), cvFuncName,
                    checks[labelImageCheck])) {
    return 0;
  }

  const ImageRegion maskRegion = regionOf(img);
  const ImageRegion labelRegion = regionOf(imgOut);
  // Labels are written over the mask region's size from the label region's
  // origin: a smaller label region would be written past.
  if (!precondition((labelRegion.width >= maskRegion.width) && (labelRegion.height >= maskRegion.height),
                    cvFuncName, checks[labelRegionCheck])) {
    return 0;
  }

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

void cvFilterLabels(IplImage* imgIn, IplImage* imgOut, const CvBlobs& blobs) {
  static const char cvFuncName[] = "cvFilterLabels";
  if (!precondition(imgIn && (imgIn->depth == IPL_DEPTH_LABEL) && (imgIn->nChannels == 1), cvFuncName,
                    checks[filterInputCheck]) ||
      !precondition(imgOut && (imgOut->depth == IPL_DEPTH_8U) && (imgOut->nChannels == 1), cvFuncName,
                    checks[filterOutputCheck])) {
    return;
  }

  // The scan has the input region's size and starts at the output's origin;
  // the output's own region size is not used. Refuse rather than write past
  // the output image.
  const ImageRegion in = regionOf(imgIn);
  const ImageRegion out = regionOf(imgOut);
  if (!precondition(coversExtent(imgOut, in.width, in.height), cvFuncName, checks[filterOutputSizeCheck])) {
    return;
  }

  for (unsigned int r = 0; r < in.height; ++r) {
    const CvLabel* labels = labelRow(imgIn, in, r);
    unsigned char* mask = pixelRow(imgOut, out, r);
    for (unsigned int c = 0; c < in.width; ++c) {
      const CvLabel label = labels[c];
      if (label == 0) continue;
      mask[c] = blobs.find(label) != blobs.end() ? 255 : 0;
    }
  }
}

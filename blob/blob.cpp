// Operations on a labelled blob set: area filter, largest blob, central
// moments, orientation and rendering.
#include "blob.h"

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

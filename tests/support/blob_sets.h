// Blob sets for the tests and benchmarks: sets that own their records,
// records made by hand, and records measured from a label image by the
// label oracle's statistics.
#ifndef HUEPILOT_BLOB_SETS_H
#define HUEPILOT_BLOB_SETS_H

#include "blob.h"
#include "support/blob_images.h"
#include "support/label_oracle.h"

// Deletes the records a blob set owns and empties it.
inline void releaseBlobs(CvBlobs& blobs) {
  for (auto& entry : blobs) delete entry.second;
  blobs.clear();
}

// A record with just a label and an area, as the filters read them.
inline CvBlob* newBlob(CvLabel label, unsigned int area) {
  CvBlob* blob = new CvBlob();
  blob->label = label;
  blob->area = area;
  return blob;
}

// A record set by hand with a label, a bounding box and a centroid; every
// other field zero.
inline CvBlob boxRecord(CvLabel label, unsigned int minx, unsigned int maxx, unsigned int miny, unsigned int maxy,
                        double cx, double cy) {
  CvBlob blob{};
  blob.label = label;
  blob.minx = minx;
  blob.maxx = maxx;
  blob.miny = miny;
  blob.maxy = maxy;
  blob.centroid.x = cx;
  blob.centroid.y = cy;
  return blob;
}

// The record labelling leaves for an oracle blob: moments not computed,
// no parent.
inline CvBlob recordOf(const labeltest::OracleBlob& r) {
  CvBlob blob{};
  blob.label = r.label;
  blob.area = r.area;
  blob.minx = r.minx;
  blob.maxx = r.maxx;
  blob.miny = r.miny;
  blob.maxy = r.maxy;
  blob.m10 = r.m10;
  blob.m01 = r.m01;
  blob.m11 = r.m11;
  blob.m20 = r.m20;
  blob.m02 = r.m02;
  blob.centroid.x = r.centroidX;
  blob.centroid.y = r.centroidY;
  blob.rank = r.rank;
  return blob;
}

// The record of one label of the image's region, measured by the oracle
// (so that tests of the moments and rendering do not depend on cvLabel).
inline CvBlob blobOf(IplImage* img, CvLabel label) {
  for (const labeltest::OracleBlob& r :
       labeltest::oracleStatistics(regionLabels(img), regionWidth(img), regionHeight(img))) {
    if (r.label == label) return recordOf(r);
  }
  CvBlob none{};
  none.label = label;
  return none;
}

// A blob set that owns its records and deletes them when it goes.
struct BlobSet {
  CvBlobs blobs;

  BlobSet() = default;
  // One measured record for each distinct non-zero label of the image's region.
  explicit BlobSet(IplImage* img) {
    for (const labeltest::OracleBlob& r :
         labeltest::oracleStatistics(regionLabels(img), regionWidth(img), regionHeight(img))) {
      add(recordOf(r));
    }
  }
  BlobSet(const BlobSet&) = delete;
  BlobSet& operator=(const BlobSet&) = delete;
  ~BlobSet() { releaseBlobs(blobs); }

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

#endif

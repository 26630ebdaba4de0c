// Blob analysis of 8-bit masks: connected-component labelling into blob
// records and a label image, area filtering, selection of the largest blob,
// label-image masking, central moments, orientation and rendering.
//
// Failed preconditions are reported through OpenCV's cvError (status -3),
// after which the function returns without touching its outputs.
#ifndef HUEPILOT_BLOB_H
#define HUEPILOT_BLOB_H

#include <map>

#include <opencv2/core/types_c.h>

// A blob label; 0 is the background.
typedef unsigned int CvLabel;

// Depth code of a label image: one unsigned 32-bit label per pixel. It is the
// same code as IPL_DEPTH_32F, so the image library allocates 4 bytes a pixel.
#define IPL_DEPTH_LABEL 32

// One connected region. Coordinates are relative to the labelled region's
// top-left corner; the bounds are inclusive.
struct CvBlob {
  CvLabel label;
  unsigned int area;
  unsigned int minx;
  unsigned int maxx;
  unsigned int miny;
  unsigned int maxy;
  CvPoint2D64f centroid;

  // Raw moments: sums of x, y, x*y, x^2, y^2 over the blob's pixels.
  double m10;
  double m01;
  double m11;
  double m20;
  double m02;

  // Central moments, valid only once centralMoments is true.
  bool centralMoments;
  double u11;
  double u20;
  double u02;

  // Union-find link and rank, used while labelling.
  CvBlob* parent;
  unsigned int rank;
};

// Blobs by label, ascending. The entries own their records: whoever erases an
// entry deletes its record first; clearing the map alone frees nothing.
typedef std::map<CvLabel, CvBlob*> CvBlobs;

// Flags of cvRenderBlobs' mode.
#define BLOB_DRAW_PAINT 0x0001
#define BLOB_DRAW_CROSS 0x0002
#define BLOB_DRAW_BOX 0x0004
#define BLOB_DRAW_AXIS 0x0008
#define BLOB_PRINT_LOG 0x0010
#define BLOB_PRINT_OUT 0x0020

// Union-find over blob records (C++ linkage).
void makeSet(CvBlob* blob);
CvBlob* find(CvBlob* blob);
void merge(CvBlob* a, CvBlob* b);

extern "C" {

// Labels the 4-connected non-zero regions of an 8-bit one-channel mask into
// imgOut (depth IPL_DEPTH_LABEL, one channel) and blobs. Returns the number
// of foreground pixels.
unsigned int cvLabel(const IplImage* img, IplImage* imgOut, CvBlobs& blobs);

// Writes 255 into imgOut where imgIn holds a label present in blobs, 0 where
// it holds a label that is not; background pixels are left alone.
void cvFilterLabels(IplImage* imgIn, IplImage* imgOut, const CvBlobs& blobs);

// Removes (and deletes) every blob whose area is outside [minArea, maxArea].
void cvFilterByArea(CvBlobs& blobs, unsigned int minArea, unsigned int maxArea);

// The label of the blob with the greatest area (lowest label on a tie), or 0.
CvLabel cvGreaterBlob(const CvBlobs& blobs);

// Fills u11, u20, u02 from the label image, once per record.
void cvCentralMoments(CvBlob* blob, const IplImage* img);

// Orientation of the blob's major axis in radians, -pi/2 to pi/2.
double cvAngle(CvBlob* blob);

// Paints and annotates the blobs into imgDest (8-bit, 3 channels).
void cvRenderBlobs(const IplImage* imgLabel, CvBlobs& blobs, IplImage* imgSrc, IplImage* imgDest,
                   unsigned short mode, double alpha);

}  // extern "C"

#endif

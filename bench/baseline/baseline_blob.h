// The blob labelling and paint pass as they were first written, plainly,
// kept as the baselines the benchmarks time the library against. Same
// results as cvLabel and cvRenderBlobs; no precondition checks.
#ifndef HUEPILOT_BASELINE_BLOB_H
#define HUEPILOT_BASELINE_BLOB_H

#include "blob.h"

// The per-pixel labeller: one provisional record per label in the blob map,
// a map lookup per pixel, and a relabelling pass over the label image.
unsigned int baselineLabel(const IplImage* img, IplImage* imgOut, CvBlobs& blobs);

// The rendering with a palette map built per call and the blend formula for
// every painted pixel.
void baselineRenderBlobs(const IplImage* imgLabel, CvBlobs& blobs, IplImage* imgSrc, IplImage* imgDest,
                         unsigned short mode, double alpha);

#endif

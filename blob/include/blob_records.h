// Labelling into blob records alone, for the roads that never read a label
// image: the frame's road when no picture is drawn. Beside blob.h, whose
// cvLabel writes the image the rendering needs.
#ifndef HUEPILOT_BLOB_RECORDS_H
#define HUEPILOT_BLOB_RECORDS_H

#include "blob.h"

extern "C" {

// cvLabel without the label image: the same records in blobs (labels,
// ranks, bounds, moments, their order, the previous call's records reused
// and the ones left over deleted) for the 4-connected non-zero regions of
// an 8-bit one-channel mask (its region of interest, else all of it), and
// the same count of foreground pixels returned. Nothing is written per
// pixel, so the cost follows the mask's runs. A mask of another format is
// reported through cvError (status -3), blobs left alone, and 0 returned.
unsigned int labelBlobRecords(const IplImage* img, CvBlobs& blobs);

}  // extern "C"

#endif

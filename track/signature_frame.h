// Several colour signatures through one processed frame: the colour pass
// shared, then for each signature the road of track/frame_pipeline.h with
// its own window, so that each signature's blobs are exactly those the
// one-window road gives with that window.
#ifndef HUEPILOT_SIGNATURE_FRAME_H
#define HUEPILOT_SIGNATURE_FRAME_H

#include <vector>

#include <opencv2/core.hpp>

#include "blob.h"
#include "track/frame_pipeline.h"
#include "track/signature_table.h"

// Rows first to last (of the frame) of a signature's median output that
// may hold a 255.
struct MedianRowBand {
  int first, last;
};

// The run's windows are one list, signature 1 its first entry. Signature 1
// runs through the pipeline's own images, so its mask, labels, blobs and
// rendering are processFrame's; the pipeline's window is its copy, taken
// from the list at every frame. Signatures 2 and on are smoothed and
// labelled only round their own foreground, in a scratch mask that is zero
// elsewhere between frames.
struct SignatureFrame {
  std::vector<ColourWindow> windows;  // [k] for signature k + 1, the one home of every window
  SignatureTable table;  // built from windows for the shared colour pass
  SignatureBits bits;
  cv::Mat scratchMask;
  std::vector<int> rowCounts;  // a signature's pixels per row of its median's view
  std::vector<MedianRowBand> bands;
  std::vector<CvBlobs> blobs;  // [k] for signature k + 2; they own their records

  SignatureFrame() = default;
  SignatureFrame(const SignatureFrame&) = delete;
  SignatureFrame& operator=(const SignatureFrame&) = delete;
  ~SignatureFrame();
};

// Sets signatures up for a pipeline already set up: its window is
// signature 1's, moreWindows (at most maxSignatures - 1) those of
// signatures 2 and on. Without them no colour pass is built, and the frame
// goes through processFrame alone.
void setUpSignatureFrame(SignatureFrame& signatures, const FramePipeline& pipeline,
                         const std::vector<ColourWindow>& moreWindows);

// Processes one frame (which must fit the pipeline) for every signature.
// Signature 1's blobs land in pipeline.blobs, rendered into the working
// image as processFrame renders them; the others' in signatures.blobs, with
// their coordinates in the frame's and without central moments.
void processSignatures(FramePipeline& pipeline, SignatureFrame& signatures, const cv::Mat& frame);

// The blobs of signature (1 to the count set up) after the last frame.
const CvBlobs& signatureBlobs(const FramePipeline& pipeline, const SignatureFrame& signatures, int signature);

// The number of signatures set up, signature 1 included.
int signatureCount(const SignatureFrame& signatures);

// The window of signature (1 to the count set up) for the next frames;
// the frame takes it up at its start (the shared colour pass is built again
// then). True when that changed the signature's window.
bool setSignatureWindow(SignatureFrame& signatures, int signature, const ColourWindow& window);

// The window of signature (1 to the count set up) for the next frames.
const ColourWindow& signatureWindow(const SignatureFrame& signatures, int signature);

// Every signature's window as the settings give them, signature 1 first:
// the positional window, then moreWindows.
std::vector<ColourWindow> allWindows(const ColourWindow& first, const std::vector<ColourWindow>& moreWindows);

#endif

#include "track/signature_frame.h"

#include <algorithm>
#include <cstring>

#include <opencv2/core/hal/intrin.hpp>

#include "track/mask_gaussian.h"
#include "track/mask_median.h"
#include "track/row_kernels.h"

namespace {

const int medianRadius = medianSize / 2;

cv::Rect grown(const cv::Rect& box, int by, const cv::Size& size) {
  return cv::Rect(box.x - by, box.y - by, box.width + 2 * by, box.height + 2 * by) & cv::Rect(cv::Point(), size);
}

// Zeroes mask over box, a row at a time: cv::Mat::setTo costs more to call
// than a row of a frame costs to clear, and one memset of a whole frame
// takes the string instructions' slow road on x86 where rows of a few
// hundred bytes take the vector stores.
void zeroBox(cv::Mat& mask, const cv::Rect& box) {
  for (int y = box.y; y < box.y + box.height; ++y) {
    std::memset(mask.ptr<uint8_t>(y) + box.x, 0, static_cast<std::size_t>(box.width));
  }
}

// The 255s of the bit's plane over region into mask, which is 0 there: only
// the rows whose pixels have the bit (rowAny) are read, by the row kernel
// (32 pixels a step with AVX2), which writes only blocks with the bit.
// counts[y - region.y] gets each row's pixels with the bit, those in the
// frame's first and last columns four times: the median's replicated
// border reads them up to four times in one window.
void pullPlane(const SignatureBits& bits, int bit, const cv::Rect& region, cv::Mat& mask, std::vector<int>& counts) {
  const uint8_t m = static_cast<uint8_t>(1u << bit);
  counts.assign(static_cast<std::size_t>(region.height), 0);
  const int end = region.x + region.width, lastColumn = bits.bits.cols - 1;
  for (int y = region.y; y < region.y + region.height; ++y) {
    if (!(bits.rowAny[static_cast<std::size_t>(y)] & m)) continue;
    const uint8_t* in = bits.bits.ptr<uint8_t>(y);
    int count = pullBitRow(in + region.x, region.width, m, mask.ptr<uint8_t>(y) + region.x);
    for (const int edge : {0, lastColumn}) {
      if (edge >= region.x && edge < end && (in[edge] & m)) count += 3;
    }
    counts[static_cast<std::size_t>(y - region.y)] = count;
  }
}

// The bands of output rows of view where the median may give a 255: its
// window holds at least 25 of the 49 pixels, so the window's seven rows
// (clamped to the frame, as the border is replicated) hold at least 25 as
// counts counts them. Rows of the frame outside view have none. Bands whose
// inputs (three rows more each side) overlap are one band.
void medianBands(const std::vector<int>& counts, const cv::Rect& view, int frameRows, std::vector<MedianRowBand>& bands) {
  bands.clear();
  auto count = [&](int y) {
    y = std::min(std::max(y, 0), frameRows - 1);
    return y >= view.y && y < view.y + view.height ? counts[static_cast<std::size_t>(y - view.y)] : 0;
  };
  // The window's seven counts, slid down a row at a time.
  int window = 0;
  for (int k = -medianRadius; k <= medianRadius; ++k) window += count(view.y + k);
  for (int y = view.y; y < view.y + view.height; ++y) {
    if (y > view.y) window += count(y + medianRadius) - count(y - medianRadius - 1);
    if (window < medianSize * medianSize / 2 + 1) continue;
    if (!bands.empty() && y - medianRadius <= bands.back().last + medianRadius) {
      bands.back().last = y;
    } else {
      bands.push_back(MedianRowBand{y, y});
    }
  }
}

// The median of mask over view (zero outside it, and outside the rows
// whose counts pullPlane gave), band by band: each band's rows with three
// more each side, in place; rows of view outside every band get 0, as
// does everything the bands' borders gave outside their own rows. Returns
// a box holding every 255 (empty when there is none).
cv::Rect bandedMedian(cv::Mat& mask, const cv::Rect& view, const std::vector<int>& counts, std::vector<MedianRowBand>& bands) {
  medianBands(counts, view, mask.rows, bands);
  cv::Rect foreground;
  int done = view.y;  // rows above this are finished
  for (const MedianRowBand& band : bands) {
    const int top = std::max(band.first - medianRadius, view.y);
    const int bottom = std::min(band.last + medianRadius, view.y + view.height - 1);
    for (int y = done; y < top; ++y) {
      if (counts[static_cast<std::size_t>(y - view.y)]) zeroBox(mask, cv::Rect(view.x, y, view.width, 1));
    }
    cv::Mat input = mask(cv::Rect(view.x, top, view.width, bottom - top + 1));
    cv::Rect found;
    // The counts of the input's rows are pullPlane's: the view's edge
    // columns are the frame's, whose pixels it counted four times, or lie
    // beyond the signature's box, with no pixel.
    binaryMaskMedian7(input, input, &found, counts.data() + (top - view.y));
    if (band.first > top) zeroBox(mask, cv::Rect(view.x, top, view.width, band.first - top));
    if (bottom > band.last) zeroBox(mask, cv::Rect(view.x, band.last + 1, view.width, bottom - band.last));
    found = (found + cv::Point(view.x, top)) & cv::Rect(view.x, band.first, view.width, band.last - band.first + 1);
    foreground = foreground.empty() ? found : found.empty() ? foreground : (foreground | found);
    done = bottom + 1;
  }
  for (int y = done; y < view.y + view.height; ++y) {
    if (counts[static_cast<std::size_t>(y - view.y)]) zeroBox(mask, cv::Rect(view.x, y, view.width, 1));
  }
  return foreground;
}

// Labels the smoothed mask round foreground (the median's) into blobs in
// the frame's coordinates (the tested part lies at offset in it), as the
// one-window road labels the part, then zeroes the mask round foreground
// again. The Gaussian ran on the whole scratch mask: what it spread past
// the part's edges is no pixel of the part, and is not labelled, but is
// zeroed too.
void labelRegion(SignatureFrame& s, const cv::Rect& foreground, cv::Point offset, CvBlobs& blobs) {
  labelSmoothedMask(s.scratchMask(cv::Rect(cv::Point(), s.bits.bits.size())), foreground, offset, blobs);
  zeroBox(s.scratchMask, grown(foreground, gaussianSize / 2, s.scratchMask.size()));
}

// The road of processMask for one signature, round its foreground alone:
// outside the median's view every input pixel is 0, and the view's border
// lies three pixels beyond the foreground (or on the frame's border), so
// its replicated border reads the same zeros the whole mask would; within
// the view, the median runs only on the bands of rows that hold enough of
// the signature's pixels to give a 255 (bandedMedian). The bits are those
// of the tested part of the frame, which lies at offset in it.
void labelSignature(SignatureFrame& s, int bit, unsigned int minArea, unsigned int maxArea, cv::Point offset,
                    CvBlobs& blobs) {
  const cv::Size size = s.bits.bits.size();
  const cv::Rect box = signatureBox(s.bits, bit);
  if (box.empty()) return deleteBlobRecords(blobs);
  const cv::Rect view = grown(box, medianRadius, size);
  pullPlane(s.bits, bit, view, s.scratchMask, s.rowCounts);
  cv::Rect foreground = bandedMedian(s.scratchMask, view, s.rowCounts, s.bands);
  if (foreground.empty()) return deleteBlobRecords(blobs);
  gaussianBlurAround(s.scratchMask, foreground, gaussianSize);
  labelRegion(s, foreground, offset, blobs);
  cvFilterByArea(blobs, minArea, maxArea);
}

}  // namespace

SignatureFrame::~SignatureFrame() {
  for (CvBlobs& set : blobs) deleteBlobRecords(set);
}

void setUpSignatureFrame(SignatureFrame& signatures, const FramePipeline& pipeline,
                         const std::vector<ColourWindow>& moreWindows) {
  CV_Assert(moreWindows.size() < static_cast<std::size_t>(maxSignatures));
  for (CvBlobs& set : signatures.blobs) deleteBlobRecords(set);
  signatures.blobs.resize(moreWindows.size());
  signatures.windows = allWindows(pipeline.window, moreWindows);
  if (moreWindows.empty()) return;  // one window: processFrame's road alone
  buildSignatureTable(signatures.table, signatures.windows);
  const cv::Size size = pipeline.working.size();
  signatures.scratchMask.create(size, CV_8UC1);
  signatures.scratchMask.setTo(0);
}

void processSignatures(FramePipeline& pipeline, SignatureFrame& signatures, const cv::Mat& frame) {
  // The one-window road reads signature 1's window from the pipeline; a
  // pipeline whose signatures were never set up keeps its own.
  if (!signatures.windows.empty()) pipeline.window = signatures.windows[0];
  if (signatures.blobs.empty()) {
    processFrame(pipeline, frame);
    return;
  }
  buildSignatureTable(signatures.table, signatures.windows);  // again only when a window changed
  // With a region, only its pixels are tested: the bits cover the region
  // alone, and the frame is copied whole for a picture drawn.
  const cv::Rect part = testedPart(pipeline);
  if (pipeline.region.empty()) {
    signatureBitsOf(frame, signatures.table, signatures.bits, pipeline.drawsPicture ? &pipeline.working : nullptr);
  } else {
    if (pipeline.drawsPicture) frame.copyTo(pipeline.working);
    signatureBitsOf(frame(part), signatures.table, signatures.bits);
  }
  zeroBox(pipeline.mask, cv::Rect(cv::Point(), pipeline.mask.size()));
  cv::Mat firstMask = pipeline.mask(part);
  const cv::Rect first = signatureBox(signatures.bits, 0);
  if (!first.empty()) pullPlane(signatures.bits, 0, first, firstMask, signatures.rowCounts);
  processMask(pipeline);
  for (std::size_t k = 0; k < signatures.blobs.size(); ++k) {
    labelSignature(signatures, static_cast<int>(k) + 1, pipeline.minArea, pipeline.maxArea, part.tl(),
                   signatures.blobs[k]);
  }
}

const CvBlobs& signatureBlobs(const FramePipeline& pipeline, const SignatureFrame& signatures, int signature) {
  return signature == 1 ? pipeline.blobs : signatures.blobs[static_cast<std::size_t>(signature) - 2];
}

int signatureCount(const SignatureFrame& signatures) { return static_cast<int>(signatures.blobs.size()) + 1; }

bool setSignatureWindow(SignatureFrame& signatures, int signature, const ColourWindow& window) {
  CV_Assert(signature >= 1 && signature <= static_cast<int>(signatures.windows.size()));
  ColourWindow& changed = signatures.windows[static_cast<std::size_t>(signature) - 1];
  if (sameColourWindow(changed, window)) return false;
  changed = window;
  return true;
}

const ColourWindow& signatureWindow(const SignatureFrame& signatures, int signature) {
  return signatures.windows[static_cast<std::size_t>(signature) - 1];
}

std::vector<ColourWindow> allWindows(const ColourWindow& first, const std::vector<ColourWindow>& moreWindows) {
  std::vector<ColourWindow> windows(1, first);
  windows.insert(windows.end(), moreWindows.begin(), moreWindows.end());
  return windows;
}

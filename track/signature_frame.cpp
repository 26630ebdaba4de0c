#include "track/signature_frame.h"

#include "track/mask_gaussian.h"
#include "track/mask_median.h"

namespace {

const int medianRadius = medianSize / 2;
const int gaussianRadius = gaussianSize / 2;

cv::Rect grown(const cv::Rect& box, int by, const cv::Size& size) {
  return cv::Rect(box.x - by, box.y - by, box.width + 2 * by, box.height + 2 * by) & cv::Rect(cv::Point(), size);
}

// 255 where the pixel's bit is set, 0 elsewhere, over region.
void writePlane(const cv::Mat& bits, int bit, const cv::Rect& region, cv::Mat& mask) {
  const uint8_t m = static_cast<uint8_t>(1u << bit);
  for (int y = region.y; y < region.y + region.height; ++y) {
    const uint8_t* in = bits.ptr<uint8_t>(y);
    uint8_t* out = mask.ptr<uint8_t>(y);
    for (int x = region.x; x < region.x + region.width; ++x) out[x] = (in[x] & m) ? 255 : 0;
  }
}

// A record labelled in a region moved to the frame's coordinates. Its raw
// moments are exact integer sums, so the moved ones are too, and equal
// those of labelling the whole frame.
void moveBlob(CvBlob& b, unsigned int dx, unsigned int dy) {
  const double x = dx, y = dy, area = b.area;
  b.m11 += y * b.m10 + x * b.m01 + x * y * area;
  b.m20 += 2 * x * b.m10 + x * x * area;
  b.m02 += 2 * y * b.m01 + y * y * area;
  b.m10 += x * area;
  b.m01 += y * area;
  b.centroid.x = b.m10 / area;
  b.centroid.y = b.m01 / area;
  b.minx += dx;
  b.maxx += dx;
  b.miny += dy;
  b.maxy += dy;
}

// The road of processMask for one signature, round its foreground alone:
// outside the median's view every input pixel is 0, and the view's border
// lies three pixels beyond the foreground (or on the frame's border), so
// its replicated border reads the same zeros the whole mask would.
void labelSignature(SignatureFrame& s, int bit, unsigned int minArea, unsigned int maxArea, CvBlobs& blobs) {
  const cv::Size size = s.bits.bits.size();
  const cv::Rect box = signatureBox(s.bits, bit);
  if (box.empty()) return deleteBlobRecords(blobs);
  const cv::Rect view = grown(box, medianRadius, size);
  writePlane(s.bits.bits, bit, view, s.scratchMask);
  cv::Mat viewMask = s.scratchMask(view);
  cv::Rect foreground;
  binaryMaskMedian7(viewMask, viewMask, &foreground);
  if (foreground.empty()) {
    viewMask.setTo(0);
    return deleteBlobRecords(blobs);
  }
  foreground += view.tl();
  gaussianBlurAround(s.scratchMask, foreground, gaussianSize);
  const cv::Rect region = grown(foreground, gaussianRadius, size);
  IplImage regionMask = cvIplImage(s.scratchMask(region));
  IplImage regionLabels = cvIplImage(s.scratchLabels(region));
  cvLabel(&regionMask, &regionLabels, blobs);
  for (CvBlobs::iterator it = blobs.begin(); it != blobs.end(); ++it) {
    moveBlob(*it->second, static_cast<unsigned int>(region.x), static_cast<unsigned int>(region.y));
  }
  cvFilterByArea(blobs, minArea, maxArea);
  s.scratchMask(view | region).setTo(0);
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
  if (moreWindows.empty()) return;  // one window: processFrame's road alone
  buildSignatureTable(signatures.table, allWindows(pipeline.window, moreWindows));
  const cv::Size size = pipeline.working.size();
  signatures.scratchMask.create(size, CV_8UC1);
  signatures.scratchMask.setTo(0);
  signatures.scratchLabels.create(size, CV_32FC1);
}

void processSignatures(FramePipeline& pipeline, SignatureFrame& signatures, const cv::Mat& frame) {
  if (signatures.blobs.empty()) {
    processFrame(pipeline, frame);
    return;
  }
  if (colourWindowArguments(signatures.table.windows[0]) != colourWindowArguments(pipeline.window)) {
    // The page set signature 1's window since the last frame.
    std::vector<ColourWindow> windows = signatures.table.windows;
    windows[0] = pipeline.window;
    buildSignatureTable(signatures.table, windows);
  }
  signatureBitsOf(frame, signatures.table, signatures.bits, &pipeline.working);
  pipeline.mask.setTo(0);
  const cv::Rect first = signatureBox(signatures.bits, 0);
  if (!first.empty()) writePlane(signatures.bits.bits, 0, first, pipeline.mask);
  processMask(pipeline);
  for (std::size_t k = 0; k < signatures.blobs.size(); ++k) {
    labelSignature(signatures, static_cast<int>(k) + 1, pipeline.minArea, pipeline.maxArea, signatures.blobs[k]);
  }
}

const CvBlobs& signatureBlobs(const FramePipeline& pipeline, const SignatureFrame& signatures, int signature) {
  return signature == 1 ? pipeline.blobs : signatures.blobs[static_cast<std::size_t>(signature) - 2];
}

int signatureCount(const SignatureFrame& signatures) { return static_cast<int>(signatures.blobs.size()) + 1; }

bool setSignatureWindow(SignatureFrame& signatures, int signature, const ColourWindow& window) {
  CV_Assert(signature >= 2 && signature <= signatureCount(signatures));
  std::vector<ColourWindow> windows = signatures.table.windows;
  ColourWindow& changed = windows[static_cast<std::size_t>(signature) - 1];
  if (sameColourWindow(changed, window)) return false;
  changed = window;
  buildSignatureTable(signatures.table, windows);
  return true;
}

const ColourWindow& signatureWindow(const SignatureFrame& signatures, int signature) {
  return signatures.table.windows[static_cast<std::size_t>(signature) - 1];
}

const ColourWindow& frameWindow(const FramePipeline& pipeline, const SignatureFrame& signatures, int signature) {
  return signature == 1 ? pipeline.window : signatureWindow(signatures, signature);
}

bool setFrameWindow(FramePipeline& pipeline, SignatureFrame& signatures, int signature, const ColourWindow& window) {
  if (signature != 1) return setSignatureWindow(signatures, signature, window);
  if (sameColourWindow(pipeline.window, window)) return false;
  pipeline.window = window;
  return true;
}

std::vector<ColourWindow> allWindows(const ColourWindow& first, const std::vector<ColourWindow>& moreWindows) {
  std::vector<ColourWindow> windows(1, first);
  windows.insert(windows.end(), moreWindows.begin(), moreWindows.end());
  return windows;
}

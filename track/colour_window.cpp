#include "track/colour_window.h"

#include <algorithm>
#include <sstream>

#include <opencv2/core/hal/intrin.hpp>

namespace {

// A colour-window bound as the range test takes it. The channels are 8-bit,
// so every bound above 255 selects the same pixels as 256 (-1, that is
// 4294967295, is no upper limit, or an empty window as a lower bound).
// Passing such a bound on unchanged is not safe: OpenCV rounds bounds to int,
// and one past INT_MAX comes out as INT_MIN on x86, inverting the test.
double rangeBound(unsigned int bound) { return bound > 256u ? 256.0 : static_cast<double>(bound); }

// The mask of a hue window round the circle, hue >= hFrom or hue <= hTo,
// with saturation and value in [sLo, sHi] and [vLo, vHi]. One pass over the
// image, as fast as a plain range test: the union is taken per pixel, in
// vector registers where the processor has them, instead of two range tests
// and an OR over whole images. Without them, three 256-entry tables answer
// each channel's test with one load.
void wrappedHueMask(const cv::Mat& hsv, uchar hFrom, uchar hTo, uchar sLo, uchar sHi, uchar vLo, uchar vHi,
                    cv::Mat& mask) {
  uchar hueIn[256], satIn[256], valIn[256];
  for (int i = 0; i < 256; ++i) {
    hueIn[i] = (i >= hFrom || i <= hTo) ? 255 : 0;
    satIn[i] = (i >= sLo && i <= sHi) ? 255 : 0;
    valIn[i] = (i >= vLo && i <= vHi) ? 255 : 0;
  }
  const bool flat = hsv.isContinuous() && mask.isContinuous();
  const int rows = flat ? 1 : hsv.rows;
  const int cols = flat ? hsv.rows * hsv.cols : hsv.cols;
  for (int y = 0; y < rows; ++y) {
    const uchar* src = hsv.ptr<uchar>(y);
    uchar* dst = mask.ptr<uchar>(y);
    int x = 0;
#if CV_SIMD128
    const cv::v_uint8x16 hf = cv::v_setall_u8(hFrom), ht = cv::v_setall_u8(hTo);
    const cv::v_uint8x16 sl = cv::v_setall_u8(sLo), sh = cv::v_setall_u8(sHi);
    const cv::v_uint8x16 vl = cv::v_setall_u8(vLo), vh = cv::v_setall_u8(vHi);
    for (; x + 16 <= cols; x += 16) {
      cv::v_uint8x16 h, s, v;
      cv::v_load_deinterleave(src + 3 * x, h, s, v);
      cv::v_store(dst + x, ((h >= hf) | (h <= ht)) & (s >= sl) & (s <= sh) & (v >= vl) & (v <= vh));
    }
#endif
    for (; x < cols; ++x) {
      dst[x] = hueIn[src[3 * x]] & satIn[src[3 * x + 1]] & valIn[src[3 * x + 2]];
    }
  }
}

}  // namespace

void colourWindowMask(const cv::Mat& hsv, const ColourWindow& w, cv::Mat& mask) {
  if (!w.hueWrap || w.hMin <= w.hMax || w.hMin > 255) {
    // A plain window. Wrapped with hMin above every 8-bit hue, only
    // hue <= hMax is left of it, which is plain as well.
    const unsigned int hMin = w.hueWrap && w.hMin > w.hMax ? 0u : w.hMin;
    const cv::Scalar lower(rangeBound(hMin), rangeBound(w.sMin), rangeBound(w.vMin), 0.0);
    const cv::Scalar upper(rangeBound(w.hMax), rangeBound(w.sMax), rangeBound(w.vMax), 0.0);
    cv::inRange(hsv, lower, upper, mask);  // 255 inside, both bounds included
    return;
  }
  mask.create(hsv.size(), CV_8UC1);
  // Here hMax < hMin <= 255, so both hue bounds fit in 8 bits.
  if (w.sMin > w.sMax || w.vMin > w.vMax || w.sMin > 255 || w.vMin > 255) {
    mask.setTo(0);
    return;
  }
  wrappedHueMask(hsv, static_cast<uchar>(w.hMin), static_cast<uchar>(w.hMax), static_cast<uchar>(w.sMin),
                 static_cast<uchar>(std::min(w.sMax, 255u)), static_cast<uchar>(w.vMin),
                 static_cast<uchar>(std::min(w.vMax, 255u)), mask);
}

const ColourWindowBound colourWindowBounds[colourWindowBoundCount] = {
    {"hMin", &ColourWindow::hMin, highestHueBound},     {"hMax", &ColourWindow::hMax, highestHueBound},
    {"sMin", &ColourWindow::sMin, highestChannelBound}, {"sMax", &ColourWindow::sMax, highestChannelBound},
    {"vMin", &ColourWindow::vMin, highestChannelBound}, {"vMax", &ColourWindow::vMax, highestChannelBound},
};

const ColourWindowBound* boundOutsideRange(const ColourWindow& window) {
  for (const ColourWindowBound& bound : colourWindowBounds) {
    if (window.*bound.field > bound.highest) return &bound;  // unsigned: -1 is far above every range
  }
  return NULL;
}

std::string colourWindowRanges() {
  return "hue bounds 0 to " + std::to_string(highestHueBound) + ", the others 0 to " +
         std::to_string(highestChannelBound);
}

const char* colourWindowBoundNames() {
  static const std::string names = [] {
    std::string text;
    for (const ColourWindowBound& bound : colourWindowBounds) {
      text += (text.empty() ? "" : " ") + std::string(bound.name);
    }
    return text;
  }();
  return names.c_str();
}

void reportColourWindow(std::ostream& out, const ColourWindow& w) {
  // The bounds go in pairs, lower then upper, one channel a line.
  for (int k = 0; k < colourWindowBoundCount; k += 2) {
    const ColourWindowBound& lower = colourWindowBounds[k];
    const ColourWindowBound& upper = colourWindowBounds[k + 1];
    out << lower.name << ": " << w.*lower.field << ", " << upper.name << ": " << w.*upper.field << std::endl;
  }
}

std::string colourWindowNumbers(const ColourWindow& w) {
  std::ostringstream text;
  for (int k = 0; k < colourWindowBoundCount; ++k) text << (k == 0 ? "" : " ") << w.*colourWindowBounds[k].field;
  return text.str();
}

std::string colourWindowWithCommas(const ColourWindow& window) {
  std::string text = colourWindowNumbers(window);
  for (char& c : text) c = c == ' ' ? ',' : c;
  return text;
}

bool sameColourWindow(const ColourWindow& a, const ColourWindow& b) {
  return a.hMin == b.hMin && a.hMax == b.hMax && a.sMin == b.sMin && a.sMax == b.sMax && a.vMin == b.vMin &&
         a.vMax == b.vMax && a.hueWrap == b.hueWrap;
}

ChannelRun hueRun(const ColourWindow& w) {
  const int low = static_cast<int>(std::min(w.hMin, highestHueBound));
  const int high = static_cast<int>(std::min(w.hMax, static_cast<unsigned int>(hueLevels - 1)));
  if (low <= high) return {low, high - low + 1};
  if (!w.hueWrap) return {0, 0};
  return {low % hueLevels, (hueLevels - low) + high + 1};
}

ChannelRun lineRun(unsigned int low, unsigned int high) {
  const unsigned int top = std::min(high, highestChannelBound);
  if (low > top) return {0, 0};
  return {static_cast<int>(low), static_cast<int>(top - low) + 1};
}

#include "track/colour_window_table.h"

#include <cstring>

#include <opencv2/imgproc.hpp>

namespace {

const unsigned int noLimit = 0xFFFFFFFFu;

// What colourWindowMask gives on each colour of bgr, as 0/255.
cv::Mat windowMaskOf(const cv::Mat& bgr, const ColourWindow& window) {
  cv::Mat hsv, inside;
  cv::cvtColor(bgr, hsv, cv::COLOR_BGR2HSV);
  colourWindowMask(hsv, window, inside);
  return inside;
}

// The passing entries of row[0 .. last] as at most `most` intervals into
// out (the rest empty); false when they take more.
bool intervalsOf(const uchar* row, int last, RowInterval* out, int most) {
  int found = 0;
  for (int k = 0; k < most; ++k) out[k] = emptyRowInterval;
  for (int x = 0; x <= last;) {
    if (!row[x]) {
      ++x;
      continue;
    }
    const int from = x;
    while (x <= last && row[x]) ++x;
    if (found == most) return false;
    out[found++] = {static_cast<uint16_t>(from), static_cast<uint16_t>(x - 1 - from)};
  }
  return true;
}

// A colour whose largest channel is 255, with d = 255 - smallest and hue
// number n (track/colour_window_table.h), in [-d, 5d]: r largest for
// n <= d, else g for n <= 3d, else b; the other two channels then differ by
// n, n - 2d or n - 4d.
cv::Vec3b colourOf(int d, int n) {
  const int low = 255 - d;
  int b, g, r;
  if (n <= d) {
    r = 255;
    g = n >= 0 ? low + n : low;
    b = n >= 0 ? low : low - n;
  } else if (n <= 3 * d) {
    const int e = n - 2 * d;  // b - r, in (-d, d]
    g = 255;
    r = e >= 0 ? low : low - e;
    b = e >= 0 ? low + e : low;
  } else {
    const int e = n - 4 * d;  // r - g, in (-d, d)
    b = 255;
    g = e >= 0 ? low : low - e;
    r = e >= 0 ? low + e : low;
  }
  return cv::Vec3b(static_cast<uchar>(b), static_cast<uchar>(g), static_cast<uchar>(r));
}

}  // namespace

ColourWindowPasses colourWindowPasses(const ColourWindow& window) {
  // The window's test is each channel's test together, so value and
  // saturation are asked with every hue passing, and hue with every
  // saturation and value passing.
  const ColourWindow valueSaturationOnly = {0, noLimit, window.sMin, window.sMax, window.vMin, window.vMax, false};
  const ColourWindow hueOnly = {window.hMin, window.hMax, 0, noLimit, 0, noLimit, window.hueWrap};

  // Row v, column d: the colour v - d, v - d, v (d up to v).
  cv::Mat byValue(256, 256, CV_8UC3, cv::Scalar::all(0));
  for (int v = 0; v < 256; ++v) {
    for (int d = 0; d <= v; ++d) byValue.at<cv::Vec3b>(v, d) = cv::Vec3b(v - d, v - d, v);
  }
  // Row d, column n + d: a colour with that d and n.
  cv::Mat byDifference(256, 6 * 255 + 1, CV_8UC3, cv::Scalar::all(0));
  for (int d = 0; d < 256; ++d) {
    for (int x = 0; x <= 6 * d; ++x) byDifference.at<cv::Vec3b>(d, x) = colourOf(d, x - d);
  }
  return ColourWindowPasses{windowMaskOf(byValue, valueSaturationOnly), windowMaskOf(byDifference, hueOnly)};
}

void buildColourWindowTable(ColourWindowTable& table, const ColourWindow& window) {
  if (table.built && sameColourWindow(table.window, window)) return;
  table.window = window;
  table.built = true;
  const ColourWindowPasses passes = colourWindowPasses(window);
  bool exact = true;
  for (int k = 0; k < 256; ++k) {
    exact = intervalsOf(passes.valueSaturation.ptr<uchar>(k), k, &table.intervals.valueSaturation[k], 1) && exact;
    exact = intervalsOf(passes.hue.ptr<uchar>(k), 6 * k, table.intervals.hue[k], 2) && exact;
  }
  summariseColourIntervals(table.intervals);
  table.exact = exact;
}

const ColourWindowTable& colourWindowTableFor(const ColourWindow& window) {
  thread_local ColourWindowTable table;
  buildColourWindowTable(table, window);
  return table;
}

void colourWindowTableMask(const cv::Mat& frame, const ColourWindowTable& table, cv::Mat& mask, cv::Mat* copy) {
  CV_Assert(frame.type() == CV_8UC3 && table.built);
  mask.create(frame.size(), CV_8UC1);
  if (copy && copy->data == frame.data && copy->size() == frame.size() && copy->step == frame.step) copy = nullptr;
  if (!table.exact) {
    if (copy) frame.copyTo(*copy);
    thread_local cv::Mat hsv;
    cv::cvtColor(frame, hsv, cv::COLOR_BGR2HSV);
    colourWindowMask(hsv, table.window, mask);
    return;
  }
  if (copy) {
    copy->create(frame.size(), frame.type());
    const std::size_t rowBytes = static_cast<std::size_t>(frame.cols) * 3;
    for (int y = 0; y < frame.rows; ++y) {
      // The kernel reads the frame's row, which the copy has just brought
      // into the cache: reading the copy would load bytes still on their
      // way out of the stores, which the processor cannot always forward.
      const uchar* row = frame.ptr<uchar>(y);
      std::memcpy(copy->ptr<uchar>(y), row, rowBytes);
      colourWindowRow(row, frame.cols, table.intervals, mask.ptr<uchar>(y));
    }
    return;
  }
  const bool flat = frame.isContinuous() && mask.isContinuous();
  const int rows = flat ? 1 : frame.rows, cols = flat ? frame.rows * frame.cols : frame.cols;
  for (int y = 0; y < rows; ++y) colourWindowRow(frame.ptr<uchar>(y), cols, table.intervals, mask.ptr<uchar>(y));
}

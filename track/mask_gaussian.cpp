#include "track/mask_gaussian.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>

#include "track/mask_median.h"

namespace {

// The nine-pixel kernel's weights from its end to its middle, in 256ths
// as OpenCV's 8-bit filter rounds them; valid when they sum to 256.
struct NineWeights {
  uint16_t w[5] = {};
  bool valid = false;
};

NineWeights nineWeights() {
  const cv::Mat kernel = cv::getGaussianKernel(9, 0, CV_64F);
  NineWeights k;
  int sum = 0;
  for (int i = 0; i < 9; ++i) {
    const int w = static_cast<int>(std::lround(kernel.at<double>(i) * 256));
    if (i < 5) k.w[i] = static_cast<uint16_t>(w);
    sum += w;
  }
  k.valid = sum == 256;
  return k;
}

// Columns first to first + count - 1 of source as 0/1 into padded, the
// columns beyond 0 and lastColumn replicating those.
void padRow(const uint8_t* source, int first, int count, int lastColumn, uint8_t* __restrict padded) {
  const int from = std::max(first, 0), to = std::min(first + count - 1, lastColumn);
  for (int i = 0; i < from - first; ++i) padded[i] = source[0];
  std::memcpy(padded + (from - first), source + from, static_cast<std::size_t>(to - from + 1));
  for (int i = to + 1 - first; i < count; ++i) padded[i] = source[lastColumn];
  for (int i = 0; i < count; ++i) padded[i] &= 1;
}

// One padded row's 0/1 pixels (four more each side) weighed: at most 256.
void weighRow(const uint8_t* p, int width, const NineWeights& k, uint16_t* out) {
  int x = 0;
#if CV_SIMD128
  using cv::v_load_expand;
  const cv::v_uint16x8 k0 = cv::v_setall_u16(k.w[0]), k1 = cv::v_setall_u16(k.w[1]), k2 = cv::v_setall_u16(k.w[2]),
                       k3 = cv::v_setall_u16(k.w[3]), k4 = cv::v_setall_u16(k.w[4]);
  for (; x + 8 <= width; x += 8) {
    const uint8_t* q = p + x;
    cv::v_store(out + x, cv::v_mul_wrap(v_load_expand(q) + v_load_expand(q + 8), k0) +
                             cv::v_mul_wrap(v_load_expand(q + 1) + v_load_expand(q + 7), k1) +
                             cv::v_mul_wrap(v_load_expand(q + 2) + v_load_expand(q + 6), k2) +
                             cv::v_mul_wrap(v_load_expand(q + 3) + v_load_expand(q + 5), k3) +
                             cv::v_mul_wrap(v_load_expand(q + 4), k4));
  }
#endif
  for (; x < width; ++x) {
    const uint8_t* q = p + x;
    out[x] = static_cast<uint16_t>(k.w[0] * (q[0] + q[8]) + k.w[1] * (q[1] + q[7]) + k.w[2] * (q[2] + q[6]) +
                                   k.w[3] * (q[3] + q[5]) + k.w[4] * q[4]);
  }
}

// Nine rows of weighed sums weighed down the column, total T (at most
// 65536), and the pixel round(255 T / 65536). In sixteen bits T saturates
// at 65535 only when it is 65536, which rounds to 255 as well; 255 T is
// split into its high and low halves, the low half's top bit rounding.
void weighColumns(const uint16_t* const* r, int width, const NineWeights& k, uint8_t* out) {
  int x = 0;
#if CV_SIMD128
  const cv::v_uint16x8 k0 = cv::v_setall_u16(k.w[0]), k1 = cv::v_setall_u16(k.w[1]), k2 = cv::v_setall_u16(k.w[2]),
                       k3 = cv::v_setall_u16(k.w[3]), k4 = cv::v_setall_u16(k.w[4]), full = cv::v_setall_u16(255);
  for (; x + 8 <= width; x += 8) {
    // operator+ saturates; every partial sum is at most the total.
    const cv::v_uint16x8 total = cv::v_mul_wrap(cv::v_load(r[0] + x) + cv::v_load(r[8] + x), k0) +
                                 cv::v_mul_wrap(cv::v_load(r[1] + x) + cv::v_load(r[7] + x), k1) +
                                 cv::v_mul_wrap(cv::v_load(r[2] + x) + cv::v_load(r[6] + x), k2) +
                                 cv::v_mul_wrap(cv::v_load(r[3] + x) + cv::v_load(r[5] + x), k3) +
                                 cv::v_mul_wrap(cv::v_load(r[4] + x), k4);
    const cv::v_uint16x8 high = cv::v_mul_hi(total, full), low = cv::v_mul_wrap(total, full);
    cv::v_pack_store(out + x, high + (low >> 15));
  }
#endif
  for (; x < width; ++x) {
    const uint32_t total = k.w[0] * (r[0][x] + r[8][x]) + k.w[1] * (r[1][x] + r[7][x]) + k.w[2] * (r[2][x] + r[6][x]) +
                           k.w[3] * (r[3][x] + r[5][x]) + k.w[4] * static_cast<uint32_t>(r[4][x]);
    out[x] = static_cast<uint8_t>((255 * total + 32768) >> 16);
  }
}

// OpenCV's 8-bit nine-pixel Gaussian over the pixels of out, for a 0/255
// mask, as its fixed-point filter computes it: each row's 0/1 pixels
// weighed, those sums weighed down the column, and 255 times the total (in
// 65536ths) rounded. Every input is read before any output is written, so
// it works in place.
void blurNine(cv::Mat& mask, const cv::Rect& out, const NineWeights& weights) {
  const int width = out.width, rows = out.height + 8, lastColumn = mask.cols - 1;
  thread_local std::vector<uint8_t> padded;
  thread_local std::vector<uint16_t> sums;
  padded.resize(static_cast<std::size_t>(width + 8));
  sums.resize(static_cast<std::size_t>(rows) * width);
  for (int t = 0; t < rows; ++t) {
    const uint8_t* source = mask.ptr<uint8_t>(std::min(std::max(out.y - 4 + t, 0), mask.rows - 1));
    padRow(source, out.x - 4, width + 8, lastColumn, padded.data());
    weighRow(padded.data(), width, weights, &sums[static_cast<std::size_t>(t) * width]);
  }
  const uint16_t* r[9];
  for (int y = 0; y < out.height; ++y) {
    for (int j = 0; j < 9; ++j) r[j] = &sums[static_cast<std::size_t>(y + j) * width];
    weighColumns(r, width, weights, mask.ptr<uint8_t>(out.y + y) + out.x);
  }
}

// Filters the view of mask over box grown by radius (clipped to the image):
// the filter reads the pixels around the view as the whole-image filter
// would, and replicates only the image's own border. The nine-pixel kernel
// goes through blurNine, at about half OpenCV's instructions a pixel and
// none of its cost a call; any other through OpenCV.
void blurGrownBox(cv::Mat& mask, const cv::Rect& box, int radius, int size) {
  const cv::Rect grown =
      cv::Rect(box.x - radius, box.y - radius, box.width + 2 * radius, box.height + 2 * radius) &
      cv::Rect(0, 0, mask.cols, mask.rows);
  static const NineWeights nine = nineWeights();
  if (size == 9 && nine.valid) return blurNine(mask, grown, nine);
  cv::Mat view = mask(grown);
  cv::GaussianBlur(view, view, cv::Size(size, size), 0, 0, cv::BORDER_REPLICATE);
}

// A row of the mask with the rows above and below it (the row itself at the
// image's top and bottom, as the replicated border makes them).
struct EdgeRows {
  const uchar* row;
  const uchar* up;
  const uchar* down;
  int lastColumn;
};

// An edge pixel: a 255 with a 0 beside it, above or below (a neighbour
// beyond the image is the pixel itself).
bool edgeAt(const EdgeRows& e, int x) {
  const uchar l = x > 0 ? e.row[x - 1] : e.row[x], r = x < e.lastColumn ? e.row[x + 1] : e.row[x];
  return (e.row[x] & ~(l & r & e.up[x] & e.down[x]) & 0xFF) != 0;
}

#if CV_SIMD128
// The edge pixels of the sixteen columns from x (1 <= x, x + 16 <= lastColumn)
// as the bits of a mask.
unsigned edgeLanes(const EdgeRows& e, int x) {
  const cv::v_uint8x16 middle = cv::v_load(e.row + x);
  const cv::v_uint8x16 all = cv::v_load(e.row + x - 1) & cv::v_load(e.row + x + 1) & cv::v_load(e.up + x) &
                             cv::v_load(e.down + x);
  return static_cast<unsigned>(cv::v_signmask((middle & ~all) != cv::v_setzero_u8()));
}
#endif

// The first edge pixel's column in [from, to], or -1.
int firstEdge(const EdgeRows& e, int from, int to) {
  int x = from;
  if (x == 0 && x <= to) {
    if (edgeAt(e, 0)) return 0;
    x = 1;
  }
#if CV_SIMD128
  for (; x + 16 <= std::min(to + 1, e.lastColumn); x += 16) {
    if (const unsigned lanes = edgeLanes(e, x)) return x + __builtin_ctz(lanes);
  }
#endif
  for (; x <= to; ++x) {
    if (edgeAt(e, x)) return x;
  }
  return -1;
}

// The last edge pixel's column in [from, to], or -1.
int lastEdge(const EdgeRows& e, int from, int to) {
  int x = to;
  if (x == e.lastColumn && x >= from) {
    if (edgeAt(e, x)) return x;
    --x;
  }
#if CV_SIMD128
  for (; x - 15 >= std::max(from, 1); x -= 16) {
    if (const unsigned lanes = edgeLanes(e, x - 15)) return x - 15 + 31 - __builtin_clz(lanes);
  }
#endif
  for (; x >= from; --x) {
    if (edgeAt(e, x)) return x;
  }
  return -1;
}

// The first and last columns of [x0, x1) where row y has an edge pixel;
// false when there is none. Pixels outside [x0, x1) are 0 by the caller's
// contract, so the row's first and last 255 are edge pixels unless they lie
// on the image's border; only from there are the columns searched.
bool edgeColumns(const cv::Mat& mask, int y, int x0, int x1, int& left, int& right) {
  int first, last;
  if (!nonzeroSpan(mask.ptr<uchar>(y), x0, x1, first, last)) return false;
  const EdgeRows e = {mask.ptr<uchar>(y), mask.ptr<uchar>(y > 0 ? y - 1 : y),
                      mask.ptr<uchar>(y + 1 < mask.rows ? y + 1 : y), mask.cols - 1};
  left = first > 0 ? first : firstEdge(e, first, last);
  if (left < 0) return false;
  right = last < e.lastColumn ? last : lastEdge(e, left, last);
  return true;
}

}  // namespace

void gaussianBlurAround(cv::Mat& mask, const cv::Rect& foreground, int size) {
  if (foreground.empty()) return;
  const int radius = size / 2;
  // Only pixels within the kernel's radius of an edge pixel can change: any
  // other pixel's window holds one value, which the filter (its weights sum
  // to one) gives back. The edge pixels' rows fall into groups, each filtered
  // over its own box. Groups are filtered in place one after the other, top
  // to bottom, so a group must not read what the one above it changed: the
  // one above changes down to `radius` rows below its last row, a group
  // reads from 2 * radius rows above its first, so groups lie more than
  // 3 * radius rows apart.
  const int minGap = 3 * radius + 1;
  const int x0 = foreground.x, x1 = foreground.x + foreground.width;
  int groupTop = -1, groupBottom = -1, groupLeft = x1, groupRight = -1;
  for (int y = foreground.y; y < foreground.y + foreground.height; ++y) {
    int left, right;
    if (!edgeColumns(mask, y, x0, x1, left, right)) continue;
    if (groupTop >= 0 && y - groupBottom >= minGap) {
      blurGrownBox(mask, cv::Rect(groupLeft, groupTop, groupRight - groupLeft + 1, groupBottom - groupTop + 1),
                   radius, size);
      groupTop = -1;
      groupLeft = x1;
      groupRight = -1;
    }
    if (groupTop < 0) groupTop = y;
    groupBottom = y;
    groupLeft = std::min(groupLeft, left);
    groupRight = std::max(groupRight, right);
  }
  if (groupTop >= 0) {
    blurGrownBox(mask, cv::Rect(groupLeft, groupTop, groupRight - groupLeft + 1, groupBottom - groupTop + 1), radius,
                 size);
  }
}

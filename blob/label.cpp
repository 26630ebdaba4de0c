// Connected-component labelling of 8-bit masks and label-image masking.
#include "blob.h"
#include "blob_records.h"
#include "image_region.h"
#include "precondition.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <opencv2/core/core_c.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The preconditions of this file, each with the fixed line number its
// report carries.
const char sourceName[] = "label.cpp";
enum Check { labelMaskCheck, labelImageCheck, labelRegionCheck, filterInputCheck, filterOutputCheck,
             filterOutputSizeCheck, recordsMaskCheck };
const Precondition checks[] = {
    {"cvLabel", "Assertion: img&&(img->depth==IPL_DEPTH_8U)&&(img->nChannels==1) failed", sourceName, 77},
    {"cvLabel", "Assertion: imgOut&&(imgOut->depth==IPL_DEPTH_LABEL)&&(imgOut->nChannels==1) failed", sourceName,
     78},
    {"cvLabel", "Assertion: (labelRegion.width>=maskRegion.width)&&(labelRegion.height>=maskRegion.height) failed",
     sourceName, 79},
    {"cvFilterLabels", "Assertion: imgIn&&(imgIn->depth==IPL_DEPTH_LABEL)&&(imgIn->nChannels==1) failed",
     sourceName, 328},
    {"cvFilterLabels", "Assertion: imgOut&&(imgOut->depth==IPL_DEPTH_8U)&&(imgOut->nChannels==1) failed",
     sourceName, 329},
    {"cvFilterLabels", "Assertion: coversExtent(imgOut,in.width,in.height) failed", sourceName, 330},
    {"labelBlobRecords", "Assertion: img&&(img->depth==IPL_DEPTH_8U)&&(img->nChannels==1) failed", sourceName,
     530},
};

// A run of foreground pixels in one row, x0 to x1 inclusive, and the
// provisional label whose set it belongs to.
struct Run {
  uint32_t x0;
  uint32_t x1;
  uint32_t label;
};

// The union-find link and rank of a provisional label. Once the records are
// made, a root's rank field holds its record's index instead.
struct Link {
  uint32_t parent;  // itself for a root
  uint32_t rank;
};

// The sums of a provisional label's runs, as exact integers. They sit in
// one flat array by provisional label (one cache line each), filled while
// the runs are labelled, where the label in use is fresh or that of a run
// just above, so that adding a run touches nearby memory rather than a
// record somewhere on the heap. Each set's sums are then folded into its
// root's, and the records written once, in label order, at the end.
struct BlobSums {
  uint32_t area;
  uint32_t minx, maxx, miny, maxy;
  uint32_t unused;
  uint64_t m10, m01, m11, m20, m02;
};

// A root label and its rank, by record index.
struct RootEntry {
  uint32_t label;
  uint32_t rank;
};

// Scratch of the labelling, kept per thread and reused, so that a call
// allocates nothing beyond the records of the blobs it returns once it has
// seen a mask of the size.
struct LabelScratch {
  std::vector<Run> runs;           // every run of the mask, row by row, each row ended by rowEnd
  std::vector<uint64_t> squares;   // squares[k + 1]: the sum of i^2 for i = 0 .. k
  std::vector<uint32_t> rowStart;  // index of each row's first run; one more entry at the end
  std::vector<Link> links;         // by provisional label; entry 0 unused
  std::vector<RootEntry> roots;    // by record index, in ascending label order
  std::vector<BlobSums> sums;      // by provisional label; entry 0 unused
  std::vector<std::unique_ptr<CvBlob>> newRecords;  // made for this call, until entered
};

// Bit i set where row[i] is non-zero, for the 64 bytes at row.
#if defined(__SSE2__)
// SSE2, which every x86-64 processor has: a byte compare and a gather of
// the 16 results' high bits per 16 bytes, rather than the word arithmetic
// below.
inline uint64_t nonZeroBits64(const unsigned char* row) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 16));
  const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 32));
  const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 48));
  const __m128i any = _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d));
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(any, zero)) == 0xFFFF) return 0;
  // Bits of the zero bytes, then inverted.
  const uint64_t zeros = static_cast<uint64_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, zero))) |
                         static_cast<uint64_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(b, zero))) << 16 |
                         static_cast<uint64_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(c, zero))) << 32 |
                         static_cast<uint64_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(d, zero))) << 48;
  return ~zeros;
}
#else
// Bit i set where byte i of the 8 bytes at p is non-zero.
inline uint64_t nonZeroBits8(const unsigned char* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  const uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
  // The high bit of each byte: set when the byte is non-zero.
  const uint64_t high = (((word & low7) + low7) | word) & ~low7;
  // Gathers the 8 high bits into the top byte, byte i to bit 56 + i.
  return ((high >> 7) * 0x0102040810204080ull) >> 56;
}

inline uint64_t nonZeroBits64(const unsigned char* row) {
  uint64_t any = 0;
  for (int k = 0; k < 8; ++k) {
    uint64_t word;
    std::memcpy(&word, row + 8 * k, sizeof word);
    any |= word;
  }
  if (any == 0) return 0;
  uint64_t bits = 0;
  for (int k = 0; k < 8; ++k) bits |= nonZeroBits8(row + 8 * k) << (8 * k);
  return bits;
}
#endif

// Bit i set where row[base + i] is non-zero, for the bytes from base to
// the row's width, at most 64. A row's last, short block is read as the
// 64 bytes that end with the row, shifted down, so that nothing past the
// row is read: a mask may be a view into a larger image, whose bytes
// beyond the view need not be there.
inline uint64_t nonZeroBits(const unsigned char* row, uint32_t base, uint32_t width) {
  const uint32_t count = width - base < 64 ? width - base : 64;
  if (count == 64) return nonZeroBits64(row + base);
  if (width >= 64) return nonZeroBits64(row + width - 64) >> (64 - count);
  unsigned char tail[64] = {0};
  std::memcpy(tail, row + base, count);
  return nonZeroBits64(tail);
}

// Appends the runs of non-zero bytes of row[0, width) to out and returns the
// new end; out has room for (width + 1) / 2 runs. The row is read 64 bytes
// at a time as a bit mask, and the runs are found from its transitions.
Run* scanRuns(const unsigned char* row, uint32_t width, Run* out) {
  bool inRun = false;
  uint32_t start = 0;
  uint64_t previousTop = 0;  // the last pixel of the previous block, as bit 0
  for (uint32_t base = 0; base < width; base += 64) {
    const uint64_t bits = nonZeroBits(row, base, width);
    // Bit i set where pixel base + i differs from the pixel before it.
    uint64_t changes = bits ^ ((bits << 1) | previousTop);
    previousTop = bits >> 63;
    while (changes) {
      const uint32_t x = base + static_cast<uint32_t>(__builtin_ctzll(changes));
      changes &= changes - 1;
      if (!inRun) {
        start = x;
      } else {
        *out++ = Run{start, x - 1, 0};
      }
      inRun = !inRun;
    }
  }
  // A tail block's padding reads as background: a run reaching the last
  // pixel ended at its first padding byte, unless the block was full.
  if (inRun) *out++ = Run{start, width - 1, 0};
  return out;
}

uint32_t findRoot(std::vector<Link>& links, uint32_t label) {
  // Path halving: it shortens paths but keeps every root and rank.
  while (links[label].parent != label) {
    links[label].parent = links[links[label].parent].parent;
    label = links[label].parent;
  }
  return label;
}

// The union by rank of merge(), on provisional labels: the lower rank goes
// under the higher, and on a tie the first argument's root stays the root.
void join(std::vector<Link>& links, uint32_t first, uint32_t second) {
  const uint32_t a = findRoot(links, first), b = findRoot(links, second);
  if (links[a].rank > links[b].rank) {
    links[b].parent = a;
  } else if (links[a].rank < links[b].rank) {
    links[a].parent = b;
  } else if (a != b) {
    links[a].rank += 1;
    links[b].parent = a;
  }
}

// Sum of k^2 for k = 0 .. n.
inline uint64_t sumOfSquares(uint64_t n) { return n * (n + 1) * (2 * n + 1) / 6; }

// Adds the pixels of run (row y) to a blob's sums. The moments of a run
// have closed forms: for n pixels x0..x1, sum x = n (x0 + x1) / 2,
// sum x^2 = S(x1) - S(x0 - 1) with S the sum of squares (from a table), sum y = n y,
// sum y^2 = n y^2, sum xy = y sum x. Runs come in raster order, so the first
// one (which makes the sums) sets miny and the last one maxy.
inline void addRun(BlobSums& b, const Run& run, uint32_t y, const uint64_t* squares) {
  const uint64_t n = run.x1 - run.x0 + 1;
  const uint64_t sumX = n * (static_cast<uint64_t>(run.x0) + run.x1) / 2;
  b.area += static_cast<uint32_t>(n);
  // Stored whether or not they change, so that the compiler need not branch.
  b.minx = std::min(b.minx, run.x0);
  b.maxx = std::max(b.maxx, run.x1);
  b.maxy = y;
  b.m10 += sumX;
  b.m01 += n * y;
  b.m11 += sumX * y;
  b.m20 += squares[run.x1 + 1] - squares[run.x0];
  b.m02 += n * y * y;
}

// The sums of a set of one run.
inline BlobSums runSums(const Run& run, uint32_t y, const uint64_t* squares) {
  const uint64_t n = run.x1 - run.x0 + 1;
  const uint64_t sumX = n * (static_cast<uint64_t>(run.x0) + run.x1) / 2;
  return BlobSums{static_cast<uint32_t>(n), run.x0, run.x1, y, y, 0, sumX, n * y, sumX * y,
                  squares[run.x1 + 1] - squares[run.x0], n * y * y};
}

// Adds one set's sums to another's.
inline void fold(BlobSums& into, const BlobSums& b) {
  into.area += b.area;
  into.minx = std::min(into.minx, b.minx);
  into.maxx = std::max(into.maxx, b.maxx);
  into.miny = std::min(into.miny, b.miny);
  into.maxy = std::max(into.maxy, b.maxy);
  into.m10 += b.m10;
  into.m01 += b.m01;
  into.m11 += b.m11;
  into.m20 += b.m20;
  into.m02 += b.m02;
}

// Writes a run's root label over labels[x0 .. x1], the row's labels having
// been cleared. Noise has mostly runs of one to three pixels: those get four
// stores without branching on the length, the ones past the run writing
// zero. That is safe because past a run's end comes background (still zero)
// or a later run of the row, which is written afterwards; rowWidth keeps the
// four stores inside the row.
inline void writeRun(CvLabel* labels, const Run& run, uint32_t root, uint32_t rowWidth) {
  const uint32_t n = run.x1 - run.x0 + 1;
  CvLabel* p = labels + run.x0;
  if (n <= 4 && run.x0 + 4 <= rowWidth) {
    // Masks rather than conditionals, which the compiler makes branches.
    p[0] = root;
    p[1] = root & (0u - static_cast<uint32_t>(n > 1));
    p[2] = root & (0u - static_cast<uint32_t>(n > 2));
    p[3] = root & (0u - static_cast<uint32_t>(n > 3));
  } else if (n >= 4) {
    // Four labels a store, the last four ending at the run's end (they may
    // overlap the ones before, which hold the same label).
    const CvLabel four[4] = {root, root, root, root};
    uint32_t i = 0;
    for (; i + 4 < n; i += 4) std::memcpy(p + i, four, sizeof four);
    std::memcpy(p + n - 4, four, sizeof four);
  } else {
    std::fill_n(p, n, root);
  }
}

// Grows v to at least `needed` entries, at least doubling it, so that rows
// and labels added one by one cost amortised constant time.
template <typename T>
inline void growTo(std::vector<T>& v, std::size_t needed) {
  if (v.size() < needed) v.resize(std::max(needed, 2 * v.size()));
}

// The table of sums of squares for x up to width - 1, made once per width
// that is larger than any seen before.
inline const uint64_t* squareSumTable(std::vector<uint64_t>& squareSums, uint32_t width) {
  if (squareSums.size() < static_cast<std::size_t>(width) + 1) {
    squareSums.resize(static_cast<std::size_t>(width) + 1);
    for (uint64_t k = 0; k < width; ++k) squareSums[k + 1] = sumOfSquares(k);
  }
  return squareSums.data();
}

// Every row's runs end with this mark, which begins after every pixel, so
// that the walk along the row above needs no test for its end.
const Run rowEnd{~0u, ~0u, 0};

// What the labelling of the runs leaves beside the scratch.
struct ScanTotals {
  uint32_t lastLabel;   // the last provisional label opened
  unsigned int pixels;  // foreground pixels, the count cvLabel returns; counted once resolved
};

// Labels the runs [first, end) of row y against the row above, whose runs
// start at up and end with rowEnd, and adds each to its label's sums. The
// links and sums have room for a new label per run.
inline void labelRowRuns(Run* first, Run* end, const Run* up, uint32_t y, std::vector<Link>& links,
                         BlobSums* sums, const uint64_t* squares, ScanTotals& totals) {
  for (Run* run = first; run != end; ++run) {
    while (up->x1 < run->x0) ++up;
    const Run* above = up;
    uint32_t label;
    if (above->x0 <= run->x0) {
      label = above->label;
      ++above;
      addRun(sums[label], *run, y, squares);
    } else {
      label = ++totals.lastLabel;
      links[label] = Link{label, 0};
      sums[label] = runSums(*run, y, squares);
    }
    for (; above->x0 <= run->x1; ++above) join(links, above->label, label);
    run->label = label;
    // The last run above may reach under the next run too: up stays on it.
  }
}

// Scan: finds the runs of the mask region row by row into scratch.runs
// (scratch.rowStart indexing them) and labels them, with their sets in
// scratch.links and their sums in scratch.sums.
//
// The result is that of the plain per-pixel labelling: every foreground
// pixel joins its upper neighbour's provisional label, else its left
// neighbour's, else opens the next label; where both neighbours are
// labelled differently, merge(upper, left) joins their sets. Here the same
// happens run by run: a run takes the label of the run above its first
// pixel, else the next label, and then joins, left to right, every other
// run above it, upper run first. Those are exactly the per-pixel merges
// that change anything, in the same order, so every root and rank is the
// same.
ScanTotals scanAndLabel(const IplImage* img, const ImageRegion& maskRegion, LabelScratch& scratch) {
  const uint32_t width = maskRegion.width, height = maskRegion.height;
  std::vector<Run>& runs = scratch.runs;
  std::vector<uint32_t>& rowStart = scratch.rowStart;
  const uint64_t* squares = squareSumTable(scratch.squares, width);
  rowStart.resize(static_cast<std::size_t>(height) + 1);
  const std::size_t maxRunsPerRow = (static_cast<std::size_t>(width) + 1) / 2 + 1;
  std::size_t runCount = 0;
  ScanTotals totals{0, 0};
  for (uint32_t y = 0; y < height; ++y) {
    growTo(runs, runCount + maxRunsPerRow);
    rowStart[y] = static_cast<uint32_t>(runCount);
    Run* const first = runs.data() + runCount;
    Run* const end = scanRuns(pixelRow(img, maskRegion, y), width, first);
    *end = rowEnd;
    runCount = static_cast<std::size_t>(end - runs.data()) + 1;
    const std::size_t newRuns = static_cast<std::size_t>(end - first);
    growTo(scratch.links, totals.lastLabel + newRuns + 1);
    if (scratch.sums.size() < scratch.links.size()) scratch.sums.resize(scratch.links.size());
    const Run* up = y > 0 ? runs.data() + rowStart[y - 1] : &rowEnd;
    labelRowRuns(first, end, up, y, scratch.links, scratch.sums.data(), squares, totals);
  }
  rowStart[height] = static_cast<uint32_t>(runCount);
  return totals;
}

// Resolve: points every label straight at its root, folds every other
// label's sums into its root's, and lists the roots in ascending label
// order with their ranks in scratch.roots. Returns the foreground pixels,
// the sum of the roots' areas.
unsigned int resolveLabels(LabelScratch& scratch, uint32_t lastLabel) {
  std::vector<Link>& links = scratch.links;
  BlobSums* const sums = scratch.sums.data();
  std::vector<RootEntry>& roots = scratch.roots;
  roots.clear();
  for (uint32_t label = 1; label <= lastLabel; ++label) {
    const uint32_t root = findRoot(links, label);
    links[label].parent = root;
    if (root == label) {
      roots.push_back(RootEntry{label, links[label].rank});
    } else {
      fold(sums[root], sums[label]);
    }
  }
  unsigned int pixels = 0;
  for (const RootEntry& root : roots) pixels += sums[root.label].area;
  return pixels;
}

// Writes the label image's region once, each run of the mask's maskHeight
// rows in its root's label and zero elsewhere (also beyond the mask
// region's size).
void writeLabelImage(IplImage* imgOut, const ImageRegion& labelRegion, uint32_t maskHeight,
                     const LabelScratch& scratch) {
  const std::vector<Run>& runs = scratch.runs;
  const std::vector<uint32_t>& rowStart = scratch.rowStart;
  for (uint32_t y = 0; y < labelRegion.height; ++y) {
    CvLabel* labels = labelRow(imgOut, labelRegion, y);
    std::memset(labels, 0, static_cast<std::size_t>(labelRegion.width) * sizeof(CvLabel));
    if (y >= maskHeight) continue;
    for (uint32_t i = rowStart[y]; i + 1 < rowStart[y + 1]; ++i) {
      const Run& run = runs[i];
      const uint32_t root = scratch.links[run.label].parent;
      writeRun(labels, run, root, labelRegion.width);
    }
  }
}

// Sets every field of a record from its root's label, sums and rank. The
// moments become doubles here from exact integer sums, which gives the
// same values as summing pixel by pixel as long as every coordinate is
// below 65536 (so that x*y, x^2 and y^2 fit in the 32 bits the per-pixel
// sums use) and every sum stays below 2^53.
inline void setRecord(CvBlob* blob, uint32_t label, const BlobSums& b, uint32_t rank) {
  blob->label = label;
  blob->area = b.area;
  blob->minx = b.minx;
  blob->maxx = b.maxx;
  blob->miny = b.miny;
  blob->maxy = b.maxy;
  blob->m10 = static_cast<double>(b.m10);
  blob->m01 = static_cast<double>(b.m01);
  blob->m11 = static_cast<double>(b.m11);
  blob->m20 = static_cast<double>(b.m20);
  blob->m02 = static_cast<double>(b.m02);
  const double area = b.area;
  blob->centroid.x = blob->m10 / area;
  blob->centroid.y = blob->m01 / area;
  blob->centralMoments = false;
  blob->u11 = blob->u20 = blob->u02 = 0.0;
  blob->parent = nullptr;
  blob->rank = rank;
}

// Emit: one record per root into blobs, in ascending label order: the
// previous call's entries are moved over first (their records reused,
// every field set anew), then new ones made; the previous entries left
// over are deleted. New records are allocated together before their
// entries, so that the entries, which the map's rebalancing walks, lie next
// to each other rather than between records; the next call finds them
// close together.
void emitRecords(LabelScratch& scratch, CvBlobs& previous, CvBlobs& blobs) {
  const std::vector<RootEntry>& roots = scratch.roots;
  const std::size_t firstNew = std::min(previous.size(), roots.size());
  std::vector<std::unique_ptr<CvBlob>>& newRecords = scratch.newRecords;
  newRecords.clear();
  for (std::size_t k = firstNew; k < roots.size(); ++k) newRecords.emplace_back(new CvBlob);
  for (std::size_t k = 0; k < roots.size(); ++k) {
    const uint32_t label = roots[k].label;
    CvBlob* blob;
    if (previous.empty()) {
      blob = newRecords[k - firstNew].get();
      blobs.emplace_hint(blobs.end(), label, blob);
      newRecords[k - firstNew].release();
    } else {
      CvBlobs::node_type entry = previous.extract(previous.begin());
      blob = entry.mapped();
      entry.key() = label;
      blobs.insert(blobs.end(), std::move(entry));
    }
    setRecord(blob, label, scratch.sums[label], roots[k].rank);
  }
  for (CvBlobs::iterator it = previous.begin(); it != previous.end(); ++it) delete it->second;
}

// The labelling's scratch of this thread.
LabelScratch& labelScratch() {
  thread_local LabelScratch scratch;
  return scratch;
}

// Scan and resolve: the mask region's runs labelled, each set's sums
// folded into its root's and the roots listed, in scratch.
ScanTotals labelMask(const IplImage* img, const ImageRegion& maskRegion, LabelScratch& scratch) {
  ScanTotals totals = scanAndLabel(img, maskRegion, scratch);
  totals.pixels = resolveLabels(scratch, totals.lastLabel);
  return totals;
}

// The records of the roots in scratch into blobs, whose previous entries
// and records are taken back, to be reused for them (every field is set
// anew) or deleted.
void takeRecords(LabelScratch& scratch, CvBlobs& blobs) {
  CvBlobs previous;
  previous.swap(blobs);
  emitRecords(scratch, previous, blobs);
}

}  // namespace

void makeSet(CvBlob* blob) {
  blob->parent = nullptr;
  blob->rank = 0;
}

CvBlob* find(CvBlob* blob) {
  if (!blob->parent) return blob;
  blob->parent = find(blob->parent);
  return blob->parent;
}

void merge(CvBlob* a, CvBlob* b) {
  CvBlob* ra = find(a);
  CvBlob* rb = find(b);
  if (ra->rank > rb->rank) {
    rb->parent = ra;
  } else if (ra->rank < rb->rank) {
    ra->parent = rb;
  } else if (ra != rb) {
    // On a tie the first argument's root stays the root.
    ra->rank += 1;
    rb->parent = ra;
  }
}

unsigned int cvLabel(const IplImage* img, IplImage* imgOut, CvBlobs& blobs) {
  static const char cvFuncName[] = "cvLabel";
  if (!precondition(img && (img->depth == IPL_DEPTH_8U) && (img->nChannels == 1), cvFuncName,
                    checks[labelMaskCheck]) ||
      !precondition(imgOut && (imgOut->depth == IPL_DEPTH_LABEL) && (imgOut->nChannels == 1), cvFuncName,
                    checks[labelImageCheck])) {
    return 0;
  }

  const ImageRegion maskRegion = regionOf(img);
  const ImageRegion labelRegion = regionOf(imgOut);
  // Labels are written over the mask region's size from the label region's
  // origin: a smaller label region would be written past.
  if (!precondition((labelRegion.width >= maskRegion.width) && (labelRegion.height >= maskRegion.height),
                    cvFuncName, checks[labelRegionCheck])) {
    return 0;
  }

  LabelScratch& scratch = labelScratch();
  const ScanTotals totals = labelMask(img, maskRegion, scratch);
  writeLabelImage(imgOut, labelRegion, maskRegion.height, scratch);
  takeRecords(scratch, blobs);
  return totals.pixels;
}

unsigned int labelBlobRecords(const IplImage* img, CvBlobs& blobs) {
  static const char cvFuncName[] = "labelBlobRecords";
  if (!precondition(img && (img->depth == IPL_DEPTH_8U) && (img->nChannels == 1), cvFuncName,
                    checks[recordsMaskCheck])) {
    return 0;
  }
  LabelScratch& scratch = labelScratch();
  const ScanTotals totals = labelMask(img, regionOf(img), scratch);
  takeRecords(scratch, blobs);
  return totals.pixels;
}

void cvFilterLabels(IplImage* imgIn, IplImage* imgOut, const CvBlobs& blobs) {
  static const char cvFuncName[] = "cvFilterLabels";
  if (!precondition(imgIn && (imgIn->depth == IPL_DEPTH_LABEL) && (imgIn->nChannels == 1), cvFuncName,
                    checks[filterInputCheck]) ||
      !precondition(imgOut && (imgOut->depth == IPL_DEPTH_8U) && (imgOut->nChannels == 1), cvFuncName,
                    checks[filterOutputCheck])) {
    return;
  }

  // The scan has the input region's size and starts at the output's origin;
  // the output's own region size is not used. Refuse rather than write past
  // the output image.
  const ImageRegion in = regionOf(imgIn);
  const ImageRegion out = regionOf(imgOut);
  if (!precondition(coversExtent(imgOut, in.width, in.height), cvFuncName, checks[filterOutputSizeCheck])) {
    return;
  }

  for (unsigned int r = 0; r < in.height; ++r) {
    const CvLabel* labels = labelRow(imgIn, in, r);
    unsigned char* mask = pixelRow(imgOut, out, r);
    for (unsigned int c = 0; c < in.width; ++c) {
      const CvLabel label = labels[c];
      if (label == 0) continue;
      mask[c] = blobs.find(label) != blobs.end() ? 255 : 0;
    }
  }
}

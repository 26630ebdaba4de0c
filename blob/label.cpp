// Connected-component labelling of 8-bit masks and label-image masking.
#include "blob.h"
#include "image_region.h"
#include "precondition.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include <opencv2/core/core_c.h>

namespace {

// The preconditions of this file, each with the fixed line number its
// report carries.
const char sourceName[] = "label.cpp";
enum Check { labelMaskCheck, labelImageCheck, labelRegionCheck, filterInputCheck, filterOutputCheck,
             filterOutputSizeCheck };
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
};

// A run of foreground pixels in one row, x0 to x1 inclusive, and the
// provisional label whose set it belongs to.
struct Run {
  uint32_t x0;
  uint32_t x1;
  uint32_t label;
};

// A provisional label: its union-find link and rank, and the statistics of
// the runs it was given, as exact integers.
struct Provisional {
  uint32_t parent;  // itself for a root
  uint32_t rank;
  uint32_t area;
  uint32_t minx, maxx, miny, maxy;
  uint64_t sumX, sumY, sumXY, sumXX, sumYY;
};

// Scratch of the labelling, kept per thread and reused, so that a call
// allocates nothing beyond the records of the blobs it returns once it has
// seen a mask of the size.
struct LabelScratch {
  std::vector<Run> runs;              // every run of the mask, row by row
  std::vector<uint32_t> rowStart;     // index of each row's first run; one more entry at the end
  std::vector<Provisional> sets;      // by provisional label; entry 0 unused
};

inline uint64_t load64(const unsigned char* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// True when none of the 8 bytes of word is zero.
inline bool noZeroByte(uint64_t word) {
  const uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  return ((word - ones) & ~word & highs) == 0;
}

// Appends the runs of non-zero bytes of row[0, width) to out; returns the
// new end. out has room for (width + 1) / 2 runs. Zero and non-zero
// stretches are skipped a word at a time.
Run* scanRuns(const unsigned char* row, uint32_t width, Run* out) {
  uint32_t x = 0;
  for (;;) {
    while (x + 32 <= width && (load64(row + x) | load64(row + x + 8) | load64(row + x + 16) | load64(row + x + 24)) == 0)
      x += 32;
    while (x + 8 <= width && load64(row + x) == 0) x += 8;
    while (x < width && row[x] == 0) ++x;
    if (x >= width) return out;
    const uint32_t start = x;
    while (x + 8 <= width && noZeroByte(load64(row + x))) x += 8;
    while (x < width && row[x] != 0) ++x;
    *out++ = Run{start, x - 1, 0};
  }
}

uint32_t findRoot(std::vector<Provisional>& sets, uint32_t label) {
  // Path halving: it shortens paths but keeps every root and rank.
  while (sets[label].parent != label) {
    sets[label].parent = sets[sets[label].parent].parent;
    label = sets[label].parent;
  }
  return label;
}

// The union by rank of merge(), on provisional labels: the lower rank goes
// under the higher, and on a tie the first argument's root stays the root.
void join(std::vector<Provisional>& sets, uint32_t first, uint32_t second) {
  const uint32_t a = findRoot(sets, first), b = findRoot(sets, second);
  if (sets[a].rank > sets[b].rank) {
    sets[b].parent = a;
  } else if (sets[a].rank < sets[b].rank) {
    sets[a].parent = b;
  } else if (a != b) {
    sets[a].rank += 1;
    sets[b].parent = a;
  }
}

// Sum of k^2 for k = 0 .. n.
inline uint64_t sumOfSquares(uint64_t n) { return n * (n + 1) * (2 * n + 1) / 6; }

// Adds the pixels of run (row y) to a provisional label's statistics. The
// moments of a run have closed forms: for n pixels x0..x1,
// sum x = n (x0 + x1) / 2, sum x^2 = S(x1) - S(x0 - 1) with S the sum of
// squares, sum y = n y, sum y^2 = n y^2, sum xy = y sum x.
inline void addRun(Provisional& p, const Run& run, uint32_t y) {
  const uint64_t n = run.x1 - run.x0 + 1;
  const uint64_t sumX = n * (static_cast<uint64_t>(run.x0) + run.x1) / 2;
  const uint64_t sumXX = sumOfSquares(run.x1) - (run.x0 ? sumOfSquares(run.x0 - 1) : 0);
  p.area += static_cast<uint32_t>(n);
  if (run.x0 < p.minx) p.minx = run.x0;
  if (run.x1 > p.maxx) p.maxx = run.x1;
  p.maxy = y;
  p.sumX += sumX;
  p.sumY += n * y;
  p.sumXY += sumX * y;
  p.sumXX += sumXX;
  p.sumYY += n * y * y;
}

void foldInto(Provisional& root, const Provisional& p) {
  root.area += p.area;
  if (p.minx < root.minx) root.minx = p.minx;
  if (p.miny < root.miny) root.miny = p.miny;
  if (p.maxx > root.maxx) root.maxx = p.maxx;
  if (p.maxy > root.maxy) root.maxy = p.maxy;
  root.sumX += p.sumX;
  root.sumY += p.sumY;
  root.sumXY += p.sumXY;
  root.sumXX += p.sumXX;
  root.sumYY += p.sumYY;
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

  for (CvBlobs::iterator it = blobs.begin(); it != blobs.end(); ++it) delete it->second;
  blobs.clear();

  // The result is that of the plain per-pixel labelling: every foreground
  // pixel joins its upper neighbour's provisional label, else its left
  // neighbour's, else opens the next label; where both neighbours are
  // labelled differently, merge(upper, left) joins their sets. Here the same
  // happens run by run: a run takes the label of the run above its first
  // pixel, else the next label, and then joins, left to right, every other
  // run above it, upper run first. Those are exactly the per-pixel merges
  // that change anything, in the same order, so every root and rank is the
  // same.
  thread_local LabelScratch scratch;
  const uint32_t width = maskRegion.width, height = maskRegion.height;
  std::vector<Run>& runs = scratch.runs;
  std::vector<uint32_t>& rowStart = scratch.rowStart;
  std::vector<Provisional>& sets = scratch.sets;
  rowStart.resize(static_cast<std::size_t>(height) + 1);
  const std::size_t maxRunsPerRow = (static_cast<std::size_t>(width) + 1) / 2;
  if (sets.empty()) sets.resize(1);
  std::size_t runCount = 0;
  uint32_t lastLabel = 0;
  unsigned int count = 0;

  for (uint32_t y = 0; y < height; ++y) {
    if (runs.size() < runCount + maxRunsPerRow) runs.resize(std::max(runCount + maxRunsPerRow, 2 * runs.size()));
    rowStart[y] = static_cast<uint32_t>(runCount);
    Run* const first = runs.data() + runCount;
    Run* const end = scanRuns(pixelRow(img, maskRegion, y), width, first);
    runCount = static_cast<std::size_t>(end - runs.data());
    const std::size_t newRuns = static_cast<std::size_t>(end - first);
    if (sets.size() < lastLabel + newRuns + 1) sets.resize(std::max<std::size_t>(lastLabel + newRuns + 1, 2 * sets.size()));

    const Run* up = y > 0 ? runs.data() + rowStart[y - 1] : first;
    const Run* const upEnd = first;
    for (Run* run = first; run != end; ++run) {
      count += run->x1 - run->x0 + 1;
      while (up != upEnd && up->x1 < run->x0) ++up;
      const Run* above = up;
      uint32_t label;
      if (above != upEnd && above->x0 <= run->x0) {
        label = above->label;
        ++above;
      } else {
        label = ++lastLabel;
        Provisional& p = sets[label];
        p.parent = label;
        p.rank = 0;
        p.area = 0;
        p.minx = run->x0;
        p.maxx = run->x1;
        p.miny = p.maxy = y;
        p.sumX = p.sumY = p.sumXY = p.sumXX = p.sumYY = 0;
      }
      for (; above != upEnd && above->x0 <= run->x1; ++above) join(sets, above->label, label);
      run->label = label;
      addRun(sets[label], *run, y);
      // The last run above may reach under the next run too: up stays on it.
    }
  }
  rowStart[height] = static_cast<uint32_t>(runCount);

  // Resolve: fold every joined label into its root; afterwards the parent
  // field of every label names its root.
  for (uint32_t label = 1; label <= lastLabel; ++label) {
    const uint32_t root = findRoot(sets, label);
    sets[label].parent = root;
    if (root != label) foldInto(sets[root], sets[label]);
  }

  // Records for the roots only, in ascending label order. The integer sums
  // convert exactly to the doubles that summing pixel by pixel gives, as long
  // as every coordinate is below 65536 (so that x*y, x^2 and y^2 fit in 32
  // bits) and every sum is below 2^53.
  for (uint32_t label = 1; label <= lastLabel; ++label) {
    const Provisional& p = sets[label];
    if (p.parent != label) continue;
    CvBlob* blob = new CvBlob();
    blob->label = label;
    blob->area = p.area;
    blob->minx = p.minx;
    blob->maxx = p.maxx;
    blob->miny = p.miny;
    blob->maxy = p.maxy;
    blob->m10 = static_cast<double>(p.sumX);
    blob->m01 = static_cast<double>(p.sumY);
    blob->m11 = static_cast<double>(p.sumXY);
    blob->m20 = static_cast<double>(p.sumXX);
    blob->m02 = static_cast<double>(p.sumYY);
    const double area = blob->area;
    blob->centroid.x = blob->m10 / area;
    blob->centroid.y = blob->m01 / area;
    blob->centralMoments = false;
    blob->parent = nullptr;
    blob->rank = p.rank;
    blobs.emplace_hint(blobs.end(), label, blob);
  }

  // Write the label image's region once: each run in its root's label, zero
  // elsewhere (also beyond the mask region's size).
  for (uint32_t y = 0; y < labelRegion.height; ++y) {
    CvLabel* labels = labelRow(imgOut, labelRegion, y);
    uint32_t x = 0;
    if (y < height) {
      for (uint32_t i = rowStart[y]; i < rowStart[y + 1]; ++i) {
        const Run& run = runs[i];
        std::fill(labels + x, labels + run.x0, 0u);
        std::fill(labels + run.x0, labels + run.x1 + 1, sets[run.label].parent);
        x = run.x1 + 1;
      }
    }
    std::fill(labels + x, labels + labelRegion.width, 0u);
  }
  return count;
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

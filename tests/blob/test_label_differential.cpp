// cvLabel against the plain label oracle on a few hundred random
// masks, field by field and pixel by pixel, with and without regions of
// interest. Every byte outside the label image's region is pre-filled, so a
// stray write shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "blob.h"
#include "support/blob_checks.h"
#include "support/blob_images.h"
#include "support/blob_sets.h"
#include "support/label_oracle.h"

using namespace labeltest;

namespace {

// Both tests pre-fill the whole label image with this value. Inside the region the expected value
// is the oracle's label, 0 for background, so cvLabel must write background pixels too and not
// just leave them.
const CvLabel sentinel = 0xA5A5A5A5u;
// runCase picks the mask kind by index % 5 and the region mode by index % 4. These share no
// factor, so 400 cases run each of the 20 combinations 20 times.
const int caseCount = 400;

using Grid = std::vector<uint8_t>;

// One random mask: width * height bytes row by row without padding, zero for background, and a
// description of how it was drawn for the failure trace.
struct Generated {
  Grid mask;
  std::string kind;
};

// Every draw comes from the caller's generator, so the seed fixes the whole sequence of masks.
// Adding or removing one draw here changes every later case.
Generated generate(std::mt19937& rng, int width, int height, int kindIndex) {
  auto uniform = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  auto chance = [&rng](double p) { return std::bernoulli_distribution(p)(rng); };
  Grid mask(static_cast<size_t>(width) * height, 0);
  // Writes outside the grid are dropped, which the shapes rely on: a centre at column 0 with
  // radius 3 starts at column -3.
  auto set = [&](int x, int y, uint8_t v) {
    if (x >= 0 && y >= 0 && x < width && y < height) mask[static_cast<size_t>(y) * width + x] = v;
  };
  // Foreground values vary: any non-zero byte counts.
  auto foreground = [&]() { return static_cast<uint8_t>(uniform(1, 255)); };
  std::ostringstream kind;

  switch (kindIndex) {
    case 0: {  // noise, around and off the percolation density
      // One density is drawn per mask, not per pixel, so a mask is sparse or dense as a whole.
      const double densities[] = {0.2, 0.45, 0.6, 0.8};
      const double p = densities[uniform(0, 3)];
      kind << "noise p=" << p;
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
          if (chance(p)) set(x, y, foreground());
      break;
    }
    case 1: {  // stripes, optionally joined by a bar: long chains of merges
      // Direction 0 gives vertical stripes, 1 horizontal and 2 diagonal. Pixels of a diagonal
      // stripe touch only at corners, so under 4-connectivity each is a component of its own
      // unless it lies on the bar or next to it.
      const int period = uniform(2, 5), direction = uniform(0, 2);
      const bool bar = chance(0.5);
      const int barRow = uniform(0, std::max(0, height - 1));
      kind << "stripes dir=" << direction << " period=" << period << (bar ? " bar" : "");
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
          // With period 3 and the diagonal direction, the pixels with x + y = 0, 3, 6 and so on
          // are set.
          const int phase = direction == 0 ? x : direction == 1 ? y : x + y;
          if (phase % period == 0 || (bar && y == barRow)) set(x, y, foreground());
        }
      break;
    }
    case 2: {  // nearly full, with scattered holes
      kind << "nearly full";
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
          if (!chance(0.06)) set(x, y, foreground());
      break;
    }
    case 3: {  // filled rectangles and ellipses
      const int shapes = uniform(1, 6);
      kind << "shapes n=" << shapes;
      for (int s = 0; s < shapes; ++s) {
        const int cx = uniform(0, width - 1), cy = uniform(0, height - 1);
        // The lower limit of 1 lets masks narrower than 3 still get shapes wider than a pixel.
        // Radius 0 is allowed and gives a single column or row.
        const int rx = uniform(0, std::max(1, width / 3)), ry = uniform(0, std::max(1, height / 3));
        const bool ellipse = chance(0.5);
        const uint8_t v = foreground();
        for (int y = cy - ry; y <= cy + ry; ++y)
          for (int x = cx - rx; x <= cx + rx; ++x) {
            // A zero radius would divide by zero. The loop then visits only the centre line, so an
            // offset of 0 is exact.
            const double dx = rx ? double(x - cx) / rx : 0, dy = ry ? double(y - cy) / ry : 0;
            if (!ellipse || dx * dx + dy * dy <= 1.0) set(x, y, v);
          }
      }
      break;
    }
    default: {  // combs: vertical teeth joined by broken spines
      kind << "combs";
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
          // Even columns are solid teeth. In every third row the odd pixels join neighbouring
          // teeth nine times in ten, so separate teeth keep being merged further down the scan.
          const bool tooth = (x % 2 == 0);
          const bool spine = (y % 3 == 2) && chance(0.9);
          if (tooth || spine) set(x, y, foreground());
        }
      break;
    }
  }
  return {mask, kind.str()};
}

// Sizes 1, 2 and 3 come up once in ten each, so that masks with hardly any neighbours are tested
// often; the other 70% spread evenly over 4 to 48.
int pickSize(std::mt19937& rng) {
  const int r = std::uniform_int_distribution<int>(0, 9)(rng);
  if (r < 3) return r + 1;  // 1, 2 or 3
  return std::uniform_int_distribution<int>(4, 48)(rng);
}

struct Coverage {
  unsigned int maxRank = 0;  // deepest join seen over all cases
};

// Builds one mask, labels it with cvLabel and the oracle, compares the two, then checks the oracle
// against a flood fill. A failed ASSERT only leaves this function, so the caller has to look for
// failures itself.
void runCase(int index, std::mt19937& rng, Coverage& coverage) {
  auto uniform = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  // The first case is pinned to a single pixel, so the smallest image is covered whatever the
  // generator yields.
  const int width = index == 0 ? 1 : pickSize(rng);
  const int height = index == 0 ? 1 : pickSize(rng);
  const Generated g = generate(rng, width, height, index % 5);

  // Region-of-interest mode: 0 none, 1 mask only, 2 label image only, 3 both.
  const int roiMode = index % 4;
  // The two low bits choose the regions: index 6 gives mode 2, a region on the label image only,
  // and index 7 gives mode 3, both.
  const bool maskRoi = roiMode & 1, labelRoi = roiMode & 2;
  const int mx = maskRoi ? uniform(0, 7) : 0, my = maskRoi ? uniform(0, 7) : 0;
  const int lx = labelRoi ? uniform(0, 7) : 0, ly = labelRoi ? uniform(0, 7) : 0;
  // The image is the region plus its offset plus 0 to 5 spare columns, so the region fits. Width
  // 10 at offset 4 with 3 spare makes 17 columns, the region being 4 to 13.
  const int maskW = width + (maskRoi ? mx + uniform(0, 5) : 0), maskH = height + (maskRoi ? my + uniform(0, 5) : 0);
  const int labelW = width + (labelRoi ? lx + uniform(0, 5) : 0), labelH = height + (labelRoi ? ly + uniform(0, 5) : 0);

  std::ostringstream desc;
  desc << "case " << index << ": " << width << "x" << height << " " << g.kind << ", mask roi "
       << (maskRoi ? "at " + std::to_string(mx) + "," + std::to_string(my) : std::string("none")) << ", label roi "
       << (labelRoi ? "at " + std::to_string(lx) + "," + std::to_string(ly) : std::string("none"));
  SCOPED_TRACE(desc.str());

  // Outside the mask's region every byte is foreground, so reading it shows.
  Image mask = makeImage(maskW, maskH, IPL_DEPTH_8U, 1, 0x5A);
  // Positions here count from the corner of the whole image, so the offset is added by hand; the
  // region is set only afterwards.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) byteAt(mask.get(), mx + x, my + y) = g.mask[static_cast<size_t>(y) * width + x];
  if (maskRoi) cvSetImageROI(mask.get(), cvRect(mx, my, width, height));
  Image labels = makeLabelImage(labelW, labelH, sentinel);
  if (labelRoi) cvSetImageROI(labels.get(), cvRect(lx, ly, width, height));

  BlobSet set;
  // Leftovers of an earlier frame, to be deleted by the call.
  set.blobs[1] = newBlob(1, 7);
  // A 1x1 mask has one component at most, so there a map that kept both old records could not
  // match the oracle.
  set.blobs[5] = newBlob(5, 2);

  // The oracle gets the packed grid without any border, so a difference in the results can also
  // come from cvLabel mishandling a region's offset or row step.
  const unsigned int count = cvLabel(mask.get(), labels.get(), set.blobs);
  const OracleResult ref = oracleLabel(g.mask, width, height);

  EXPECT_EQ(count, ref.count);
  expectBlobs(set.blobs, ref.blobs);
  for (const OracleBlob& r : ref.blobs) coverage.maxRank = std::max(coverage.maxRank, r.rank);

  for (int y = 0; y < labelH; ++y) {
    for (int x = 0; x < labelW; ++x) {
      // Back from whole-image to region coordinates: with lx = 4, column 6 is region column 2,
      // while column 3 gives -1 and must still hold the sentinel.
      const int rx = x - lx, ry = y - ly;
      const bool inside = rx >= 0 && ry >= 0 && rx < width && ry < height;
      const CvLabel want = inside ? ref.labels[static_cast<size_t>(ry) * width + rx] : sentinel;
      ASSERT_EQ(labelAt(labels.get(), x, y), want) << "label image at (" << x << ", " << y << ")";
    }
  }

  // The oracle itself against a flood fill: labels and 4-connected
  // components must correspond one to one.
  const std::vector<int> component = floodComponents(g.mask, width, height);
  // Two maps are needed for a one-to-one match: one alone would miss either a component split over
  // two labels or a label shared by two components.
  std::map<int, CvLabel> labelOfComponent;
  std::map<CvLabel, int> componentOfLabel;
  for (size_t p = 0; p < component.size(); ++p) {
    // The flood fill marks background with a negative number and the oracle with label 0; both
    // must agree on which pixels are foreground.
    ASSERT_EQ(component[p] < 0, ref.labels[p] == 0) << "pixel " << p;
    if (component[p] < 0) continue;
    // emplace keeps the first pairing it saw. If component 0 was first met with label 1, a later
    // pixel of it with label 2 leaves 1 stored and the check below fails.
    const auto a = labelOfComponent.emplace(component[p], ref.labels[p]).first;
    const auto b = componentOfLabel.emplace(ref.labels[p], component[p]).first;
    ASSERT_EQ(a->second, ref.labels[p]) << "component split at pixel " << p;
    ASSERT_EQ(b->second, component[p]) << "label spans two components at pixel " << p;
  }
  // Each label found in the image must have its record, and no record may lack pixels.
  EXPECT_EQ(componentOfLabel.size(), ref.blobs.size());
}

TEST(LabelDifferential, MatchesTheOracleOnRandomMasks) {
  std::mt19937 rng(20240611u);
  Coverage coverage;
  for (int index = 0; index < caseCount; ++index) {
    runCase(index, rng, coverage);
    // Stops at the first failing case, as hundreds of further reports would bury its trace.
    if (::testing::Test::HasFailure()) return;
  }
  // The masks must exercise deep joins, or the comparison proves little.
  EXPECT_GE(coverage.maxRank, 3u);
}

// Camera-sized and larger masks: percolating noise with tens of thousands
// of blobs and one giant region of deep joins, smoothed targets as the
// tracking loop labels them, combs, and a mask region inside a larger image.
TEST(LabelDifferential, MatchesTheOracleOnFullSizeMasks) {
  struct FullCase {
    const char* name;
    int width, height;
    int kind;       // 0 noise, 1 smoothed discs, 2 combs
    double density;  // of the noise
    bool region;    // labelled as a region of a larger image
  };
  // Density is 0 where the kind doesn't use it. The region cases include the odd size 641x479, so
  // rows don't end on a round boundary.
  const FullCase cases[] = {
      {"noise 50% 640x480", 640, 480, 0, 0.5, false},  {"noise 20% 640x480", 640, 480, 0, 0.2, false},
      {"noise 60% 640x480", 640, 480, 0, 0.6, false},  {"noise 80% 641x479", 641, 479, 0, 0.8, true},
      {"noise 50% 1280x720", 1280, 720, 0, 0.5, false}, {"smoothed discs 640x480", 640, 480, 1, 0, false},
      {"smoothed discs 1920x1080", 1920, 1080, 1, 0, true}, {"combs 640x480", 640, 480, 2, 0, false},
  };
  std::mt19937 rng(99u);
  unsigned int maxRank = 0;
  size_t maxBlobs = 0;
  for (const FullCase& c : cases) {
    SCOPED_TRACE(c.name);
    cv::Mat grid(c.height, c.width, CV_8UC1, cv::Scalar(0));
    if (c.kind == 0) {
      std::bernoulli_distribution on(c.density);
      for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) grid.at<uint8_t>(y, x) = on(rng) ? 255 : 0;
    } else if (c.kind == 1) {
      for (int i = 0; i < 12; ++i) {
        const int r = std::uniform_int_distribution<int>(3, c.height / 5)(rng);
        // Centres may fall on the column or row just past the image; OpenCV clips the disc, which
        // leaves targets cut by the border.
        const cv::Point at(std::uniform_int_distribution<int>(0, c.width)(rng),
                           std::uniform_int_distribution<int>(0, c.height)(rng));
        cv::circle(grid, at, r, cv::Scalar(255), cv::FILLED);
      }
      // The blurs leave grey rims with values between 1 and 255, all of which count as foreground.
      cv::medianBlur(grid, grid, 7);
      cv::GaussianBlur(grid, grid, cv::Size(9, 9), 0, 0, cv::BORDER_REPLICATE);
    } else {
      for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x)
          grid.at<uint8_t>(y, x) = (x % 2 == 0 || (y % 3 == 2 && std::bernoulli_distribution(0.9)(rng))) ? 255 : 0;
    }
    // A freshly allocated matrix is continuous, so this byte range is exactly height * width cells
    // in row order, as the oracle expects.
    const Grid cells(grid.datastart, grid.dataend);

    const int margin = c.region ? 5 : 0;
    // The border of 0x77 is non-zero and so counts as foreground: reading past the region would
    // enlarge or join the blobs at its edge.
    Image mask = makeImage(c.width + 2 * margin, c.height + 2 * margin, IPL_DEPTH_8U, 1, 0x77);
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) byteAt(mask.get(), margin + x, margin + y) = grid.at<uint8_t>(y, x);
    Image labels = makeLabelImage(c.width + 2 * margin, c.height + 2 * margin, sentinel);
    if (c.region) {
      cvSetImageROI(mask.get(), cvRect(margin, margin, c.width, c.height));
      cvSetImageROI(labels.get(), cvRect(margin, margin, c.width, c.height));
    }
    BlobSet set;
    const unsigned int count = cvLabel(mask.get(), labels.get(), set.blobs);
    const OracleResult ref = oracleLabel(cells, c.width, c.height);
    EXPECT_EQ(count, ref.count);
    expectBlobs(set.blobs, ref.blobs);
    for (const OracleBlob& r : ref.blobs) maxRank = std::max(maxRank, r.rank);
    maxBlobs = std::max(maxBlobs, ref.blobs.size());
    for (int y = 0; y < labels->height; ++y) {
      for (int x = 0; x < labels->width; ++x) {
        const int rx = x - margin, ry = y - margin;
        const bool inside = rx >= 0 && ry >= 0 && rx < c.width && ry < c.height;
        const CvLabel want = inside ? ref.labels[static_cast<size_t>(ry) * c.width + rx] : sentinel;
        ASSERT_EQ(labelAt(labels.get(), x, y), want) << "label image at (" << x << ", " << y << ")";
      }
    }
  }
  // These two limits guard the masks, not cvLabel: they fail if a change to the generators makes
  // the joins too shallow or the blobs too few.
  EXPECT_GE(maxRank, 5u);
  EXPECT_GE(maxBlobs, 20000u);
}

}  // namespace

// The NEON row kernels against the portable ones, byte for byte: the colour
// window on every colour for windows with one and two hue intervals, and
// the median's counts and vote on random rows of every length up to three
// vectors (so that each tail length is met). Only where the build has the
// NEON forms and the processor runs them; elsewhere the portable forms are
// all there is (their results are the other tests' business).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "track/colour_window_table.h"
#include "track/row_kernels.h"

namespace {

#ifdef HUEPILOT_NEON_KERNELS
bool neonRuns() { return neonRowKernels(); }
#else
bool neonRuns() { return false; }
#endif

TEST(RowKernels, NeonFormsGiveThePortableFormsBytes) {
  if (!neonRuns()) GTEST_SKIP() << "no NEON forms here (or HUEPILOT_PORTABLE=1)";
#ifdef HUEPILOT_NEON_KERNELS
  std::vector<uint8_t> colours(3u << 24);
  for (uint32_t i = 0; i < (1u << 24); ++i) {
    colours[3 * i] = i & 255;
    colours[3 * i + 1] = (i >> 8) & 255;
    colours[3 * i + 2] = i >> 16;
  }
  const ColourWindow windows[] = {{8, 24, 150, 255, 120, 255}, {20, 160, 30, 255, 30, 255},
                                  {170, 10, 100, 255, 80, 255, true}, {0, 0xFFFFFFFFu, 0, 255, 0, 255}};
  std::vector<uint8_t> neonOut(1u << 24), portableOut(1u << 24);
  for (const ColourWindow& w : windows) {
    ColourWindowTable table;
    buildColourWindowTable(table, w);
    // 4093 pixels a row: every tail length meets some row.
    for (uint32_t at = 0; at < (1u << 24); at += 4093) {
      const int count = static_cast<int>(std::min<uint32_t>(4093, (1u << 24) - at));
      neon::colourWindowRow(colours.data() + 3 * at, count, table.intervals, neonOut.data() + at);
      portable::colourWindowRow(colours.data() + 3 * at, count, table.intervals, portableOut.data() + at);
    }
    ASSERT_TRUE(neonOut == portableOut) << "window " << w.hMin << " " << w.hMax;
  }
  cv::RNG rng(7);
  for (int width = 0; width <= 48; ++width) {
    std::vector<uint8_t> add(width + 6), drop(width + 6), counts(width + 6), a, b, outA(width), outB(width);
    for (int x = 0; x < width + 6; ++x) {
      add[x] = rng.uniform(0, 2);
      drop[x] = rng.uniform(0, 2);
      counts[x] = rng.uniform(0, 50);
    }
    a = b = counts;
    neon::addRowCounts(a.data(), add.data(), width);
    portable::addRowCounts(b.data(), add.data(), width);
    ASSERT_EQ(a, b) << width;
    neon::slideRowCounts(a.data(), add.data(), drop.data(), width);
    portable::slideRowCounts(b.data(), add.data(), drop.data(), width);
    ASSERT_EQ(a, b) << width;
    neon::majorityOfSeven(counts.data(), outA.data(), width);
    portable::majorityOfSeven(counts.data(), outB.data(), width);
    ASSERT_EQ(outA, outB) << width;
  }
#endif
}

}  // namespace

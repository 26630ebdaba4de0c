// Every vector form of the row kernels that runs here (SSE2 and AVX2 on
// x86-64, NEON on ARM) against the portable forms, byte for byte: the
// colour window on every colour for windows with one and two hue intervals
// and for random windows, on random windows over random rows of every tail
// length and start, and the median's counts and vote on random rows of every length up
// to three vectors (so that each tail length is met).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "track/colour_window_table.h"
#include "track/row_kernels.h"
#include "track/signature_table.h"

namespace {

const RowKernelForm vectorForms[] = {RowKernelForm::sse2, RowKernelForm::avx2, RowKernelForm::neon};

// The vector forms this build and processor run.
std::vector<RowKernelForm> runningForms() {
  std::vector<RowKernelForm> forms;
  for (RowKernelForm form : vectorForms) {
    if (rowKernelFormRuns(form)) forms.push_back(form);
  }
  return forms;
}

// Every form this build and processor run, the portable one included.
std::vector<RowKernelForm> everyForm() {
  std::vector<RowKernelForm> forms = runningForms();
  forms.push_back(RowKernelForm::portable);
  return forms;
}

// count bytes, density in 100 of them nonzero: mostly 255, as in a mask,
// and now and then any other value.
std::vector<uint8_t> sparseBytes(cv::RNG& rng, int count, int density) {
  std::vector<uint8_t> bytes(count);
  for (uint8_t& b : bytes) {
    if (rng.uniform(0, 100) < density) b = static_cast<uint8_t>(rng.uniform(0, 3) ? 255 : rng.uniform(1, 256));
  }
  return bytes;
}

TEST(RowKernels, TheChosenFormIsOneThatRuns) {
  EXPECT_TRUE(rowKernelFormRuns(rowKernelForm())) << rowKernelFormName(rowKernelForm());
  for (RowKernelForm form : vectorForms) {
    EXPECT_EQ(rowKernelFormRuns(form), rowKernelsOf(form).colourWindowRow != nullptr) << rowKernelFormName(form);
  }
}

TEST(RowKernels, VectorFormsGiveThePortableFormOnEveryColour) {
  const std::vector<RowKernelForm> forms = runningForms();
  if (forms.empty()) GTEST_SKIP() << "no vector forms run here";
  std::vector<uint8_t> colours(3u << 24);
  for (uint32_t i = 0; i < (1u << 24); ++i) {
    colours[3 * i] = i & 255;
    colours[3 * i + 1] = (i >> 8) & 255;
    colours[3 * i + 2] = i >> 16;
  }
  // Four windows by hand (one and two hue intervals, everything) and eight
  // at random, wrapped and not.
  std::vector<ColourWindow> windows = {{8, 24, 150, 255, 120, 255}, {20, 160, 30, 255, 30, 255},
                                       {170, 10, 100, 255, 80, 255, true}, {0, 0xFFFFFFFFu, 0, 255, 0, 255}};
  cv::RNG rng(3939);
  for (int k = 0; k < 8; ++k) {
    const unsigned h0 = rng.uniform(0, 181), s0 = rng.uniform(0, 256), v0 = rng.uniform(0, 256);
    windows.push_back({h0, h0 + rng.uniform(0, 60), s0, s0 + rng.uniform(0, 256), v0, v0 + rng.uniform(0, 256)});
    windows.back().hueWrap = k % 2 == 1;
  }
  std::vector<uint8_t> portableOut(1u << 24), formOut(1u << 24);
  for (const ColourWindow& w : windows) {
    ColourWindowTable table;
    buildColourWindowTable(table, w);
    if (!table.exact) continue;
    // 4093 pixels a row: every tail length meets some row.
    auto run = [&](void (*row)(const uint8_t*, int, const ColourIntervals&, uint8_t*), std::vector<uint8_t>& out) {
      for (uint32_t at = 0; at < (1u << 24); at += 4093) {
        const int count = static_cast<int>(std::min<uint32_t>(4093, (1u << 24) - at));
        row(colours.data() + 3 * at, count, table.intervals, out.data() + at);
      }
    };
    run(portable::colourWindowRow, portableOut);
    for (RowKernelForm form : forms) {
      run(rowKernelsOf(form).colourWindowRow, formOut);
      ASSERT_TRUE(formOut == portableOut) << rowKernelFormName(form) << ", window " << w.hMin << " " << w.hMax;
    }
  }
}

TEST(RowKernels, VectorFormsGiveThePortableFormOnRandomWindowsAndRows) {
  const std::vector<RowKernelForm> forms = runningForms();
  if (forms.empty()) GTEST_SKIP() << "no vector forms run here";
  cv::RNG rng(39);
  for (int trial = 0; trial < 24; ++trial) {
    ColourWindow w;
    w.hMin = rng.uniform(0, 181), w.hMax = rng.uniform(0, 181);
    w.sMin = rng.uniform(0, 256), w.sMax = rng.uniform(0, 256);
    w.vMin = rng.uniform(0, 256), w.vMax = rng.uniform(0, 256);
    w.hueWrap = trial % 2 == 1;
    ColourWindowTable table;
    buildColourWindowTable(table, w);
    if (!table.exact) continue;
    // Rows of one colour family with noise, so that blocks mix passing and
    // failing pixels, at every start and tail length up to three vectors.
    const cv::Vec3b base(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256));
    std::vector<uint8_t> row(3 * 200);
    for (std::size_t k = 0; k < row.size(); ++k) {
      row[k] = cv::saturate_cast<uint8_t>(base[k % 3] + rng.uniform(-40, 41));
    }
    for (int start = 0; start < 3; ++start) {
      for (int count = 0; count <= 100; ++count) {
        std::vector<uint8_t> expected(count), got(count);
        portable::colourWindowRow(row.data() + 3 * start, count, table.intervals, expected.data());
        for (RowKernelForm form : forms) {
          rowKernelsOf(form).colourWindowRow(row.data() + 3 * start, count, table.intervals, got.data());
          ASSERT_EQ(got, expected) << rowKernelFormName(form) << ", trial " << trial << ", count " << count;
        }
      }
    }
  }
}

TEST(RowKernels, VectorFormsGiveThePortableMedianCounts) {
  const std::vector<RowKernelForm> forms = runningForms();
  if (forms.empty()) GTEST_SKIP() << "no vector forms run here";
  cv::RNG rng(7);
  for (RowKernelForm form : forms) {
    const RowKernels k = rowKernelsOf(form);
    for (int width = 0; width <= 96; ++width) {
      std::vector<uint8_t> add(width + 6), drop(width + 6), counts(width + 6), a, b, outA(width), outB(width);
      for (int x = 0; x < width + 6; ++x) {
        // Mask bytes count by their lowest bit: 0 and 255 as masks have them, and others.
        add[x] = static_cast<uint8_t>(rng.uniform(0, 4) ? rng.uniform(0, 2) * 255 : rng.uniform(0, 256));
        drop[x] = static_cast<uint8_t>(rng.uniform(0, 4) ? rng.uniform(0, 2) * 255 : rng.uniform(0, 256));
        counts[x] = rng.uniform(0, 50);
      }
      a = b = counts;
      k.addRowCounts(a.data(), add.data(), width);
      portable::addRowCounts(b.data(), add.data(), width);
      ASSERT_EQ(a, b) << rowKernelFormName(form) << " " << width;
      k.slideRowCounts(a.data(), add.data(), drop.data(), width);
      portable::slideRowCounts(b.data(), add.data(), drop.data(), width);
      ASSERT_EQ(a, b) << rowKernelFormName(form) << " " << width;
      k.majorityOfSeven(counts.data(), outA.data(), width);
      portable::majorityOfSeven(counts.data(), outB.data(), width);
      ASSERT_EQ(outA, outB) << rowKernelFormName(form) << " " << width;
    }
  }
}

// Every form's count of a mask row's lowest bits against a plain count, on
// rows of each density at every width round the vector steps.
TEST(RowKernels, EveryFormCountsAMaskRowsLowestBits) {
  cv::RNG rng(39);
  for (RowKernelForm form : everyForm()) {
    const RowKernels k = rowKernelsOf(form);
    for (int width = 0; width <= 200; ++width) {
      for (int density : {0, 3, 50, 100}) {
        const std::vector<uint8_t> row = sparseBytes(rng, width, density);
        int expected = 0;
        for (int x = 0; x < width; ++x) expected += row[x] & 1;
        ASSERT_EQ(k.maskRowOnes(row.data(), width), expected)
            << rowKernelFormName(form) << " width " << width << " density " << density;
      }
    }
  }
}

// Every form's pull of one bit's plane into a row of 0s against a plain
// loop: 255 where the bit is set, 0 elsewhere, and the count.
TEST(RowKernels, EveryFormPullsOneBitsPlane) {
  cv::RNG rng(40);
  for (RowKernelForm form : everyForm()) {
    const RowKernels k = rowKernelsOf(form);
    for (int count = 0; count <= 100; ++count) {
      for (int density : {0, 2, 30, 100}) {
        const std::vector<uint8_t> bits = sparseBytes(rng, count, density);
        const uint8_t bit = static_cast<uint8_t>(1u << rng.uniform(0, 8));
        std::vector<uint8_t> out(count, 0), expected(count, 0);
        int pulled = 0;
        for (int x = 0; x < count; ++x) {
          if (bits[x] & bit) expected[x] = 255, ++pulled;
        }
        ASSERT_EQ(k.pullBitRow(bits.data(), count, bit, out.data()), pulled) << rowKernelFormName(form) << " " << count;
        ASSERT_EQ(out, expected) << rowKernelFormName(form) << " " << count << " density " << density;
      }
    }
  }
}

// Every form's span of a row's nonzero bytes against a plain search: rows
// of 0s with a few nonzero bytes anywhere, at every length round the
// vector steps.
TEST(RowKernels, EveryFormFindsTheNonzeroSpan) {
  cv::RNG rng(41);
  for (RowKernelForm form : everyForm()) {
    const RowKernels k = rowKernelsOf(form);
    for (int count = 0; count <= 300; ++count) {
      for (int set = 0; set <= 3; ++set) {
        std::vector<uint8_t> row(count + 1, 0);
        row[count] = 1;  // past the end: never read as part of the row
        for (int i = 0; i < set && count > 0; ++i) {
          row[rng.uniform(0, count)] = static_cast<uint8_t>(rng.uniform(1, 256));
        }
        int first = -1, last = -1;
        for (int x = 0; x < count; ++x) {
          if (row[x]) last = x, first = first < 0 ? x : first;
        }
        int left = -7, right = -7;
        const bool found = k.nonzeroSpanRow(row.data(), count, left, right);
        ASSERT_EQ(found, first >= 0) << rowKernelFormName(form) << " " << count;
        if (found) {
          EXPECT_EQ(left, first) << rowKernelFormName(form) << " " << count;
          EXPECT_EQ(right, last) << rowKernelFormName(form) << " " << count;
        }
      }
    }
  }
}

#ifdef HUEPILOT_X86_KERNELS
// The several-signature pass's AVX2 row on every colour: each pixel's bits
// are the two tables' entries of its v, d and hue number ANDed.
TEST(RowKernels, AvxSignatureRowGivesTheTablesBitsOnEveryColour) {
  if (!rowKernelFormRuns(RowKernelForm::avx2)) GTEST_SKIP() << "no AVX2 here";
  SignatureTable table;
  buildSignatureTable(table, {{8, 24, 150, 255, 120, 255}, {170, 10, 100, 255, 80, 255, true},
                              {0, 180, 0, 90, 40, 200}, {100, 130, 30, 255, 30, 255}});
  const SignatureRowTables tables = {table.valueSaturation.data(), table.hue.data(), table.vLow, table.vHigh,
                                     table.dLow, table.dHigh,
                                     {table.sextants[0], table.sextants[1], table.sextants[2], table.sextants[3],
                                      table.sextants[4], table.sextants[5]}};
  std::vector<uint8_t> row(3 * 4093), out(4093);
  for (uint32_t at = 0; at < (1u << 24); at += 4093) {
    const int count = static_cast<int>(std::min<uint32_t>(4093, (1u << 24) - at));
    for (int k = 0; k < count; ++k) {
      const uint32_t c = at + static_cast<uint32_t>(k);
      row[3 * k] = c & 255, row[3 * k + 1] = (c >> 8) & 255, row[3 * k + 2] = c >> 16;
    }
    avx2::signatureRow(row.data(), count, tables, out.data());
    for (int k = 0; k < count; ++k) {
      const int b = row[3 * k], g = row[3 * k + 1], r = row[3 * k + 2];
      const int v = std::max({b, g, r}), d = v - std::min({b, g, r});
      const int x = v == r ? g - b + d : v == g ? b - r + 3 * d : r - g + 5 * d;
      const uint8_t bits = table.valueSaturation[v * 256 + d] & table.hue[d * SignatureTable::hueColumns + x];
      ASSERT_EQ(out[k], bits) << "colour " << b << " " << g << " " << r;
    }
  }
}
#endif

}  // namespace

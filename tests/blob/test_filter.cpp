// Area filter, choice of the largest blob and label-image masking.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "blob.h"
#include "support/blob_images.h"
#include "support/blob_sets.h"
#include "support/cv_report.h"

namespace {

// (label, area) pairs to a set owning fresh records.
void fill(CvBlobs& blobs, const std::vector<std::pair<CvLabel, unsigned int>>& entries) {
  // Each label may appear once in the entries: a second one would overwrite the pointer to the
  // first record, which would then never be deleted.
  for (const auto& e : entries) blobs[e.first] = newBlob(e.first, e.second);
}

struct AreaCase {
  const char* name;
  std::vector<std::pair<CvLabel, unsigned int>> blobs;
  unsigned int minArea, maxArea;
  // Labels expected to remain, in ascending order, because they are compared as a list with the
  // order in which the set is walked.
  std::vector<CvLabel> kept;
};
// GoogleTest finds this overload by argument lookup and prints the case's name instead of a dump
// of its bytes.
void PrintTo(const AreaCase& c, std::ostream* os) { *os << c.name; }

class FilterByArea : public ::testing::TestWithParam<AreaCase> {};

TEST_P(FilterByArea, KeepsExactlyTheBlobsInsideTheClosedRange) {
  const AreaCase& c = GetParam();
  BlobSet set;
  fill(set.blobs, c.blobs);
  // The copy duplicates the map but shares the records, so after the filter its pointers to
  // dropped blobs dangle. They may be compared but not dereferenced.
  const CvBlobs before = set.blobs;
  cvFilterByArea(set.blobs, c.minArea, c.maxArea);

  // Dropped records are deleted by the filter; the leak checker of the
  // sanitized build sees any that are not.
  std::vector<CvLabel> kept;
  for (const auto& entry : set.blobs) {
    kept.push_back(entry.first);
    // Pointer equality shows that a kept blob still has its own record, not a new one with equal
    // contents. The at() call throws if the filter has introduced a label that was not there
    // before.
    EXPECT_EQ(entry.second, before.at(entry.first)) << "record of " << entry.first << " replaced";
  }
  EXPECT_EQ(kept, c.kept);
}

// Both ends of the range count as inside: with 5 to 6, areas 5 and 6 stay while 4 and 7 go. A
// minimum of 6 with a maximum of 5 admits no area at all. NeighbouringRemovals drops labels 2, 3
// and 4 in a row, which catches a loop that skips the entry after an erased one.
INSTANTIATE_TEST_SUITE_P(
    Ranges, FilterByArea,
    ::testing::Values(
        AreaCase{"TrackingLoopBounds", {{1, 1}, {2, 1000000}, {3, 1000001}, {4, 0}}, 0, 1000000, {1, 2, 4}},
        AreaCase{"BoundsAreInclusive", {{1, 4}, {2, 5}, {3, 6}, {4, 7}}, 5, 6, {2, 3}},
        AreaCase{"MinAboveMaxEmptiesTheSet", {{1, 4}, {2, 5}, {3, 6}}, 6, 5, {}},
        AreaCase{"NeighbouringRemovals", {{1, 10}, {2, 1}, {3, 2}, {4, 3}, {5, 10}}, 5, 100, {1, 5}},
        AreaCase{"FirstAndLastRemoved", {{1, 1}, {2, 10}, {3, 1}}, 5, 100, {2}},
        AreaCase{"EmptySet", {}, 0, 1000000, {}}),
    [](const ::testing::TestParamInfo<AreaCase>& info) { return info.param.name; });

struct GreaterCase {
  const char* name;
  std::vector<std::pair<CvLabel, unsigned int>> blobs;
  // Zero stands for no blob chosen.
  CvLabel expected;
};
void PrintTo(const GreaterCase& c, std::ostream* os) { *os << c.name; }

class GreaterBlob : public ::testing::TestWithParam<GreaterCase> {};

TEST_P(GreaterBlob, NamesTheLargestWithTheLowestLabelOnATie) {
  const GreaterCase& c = GetParam();
  BlobSet set;
  fill(set.blobs, c.blobs);
  EXPECT_EQ(cvGreaterBlob(set.blobs), c.expected);
  // Choosing a blob must not add or remove entries; the size check would notice an entry created
  // by a lookup with [].
  EXPECT_EQ(set.blobs.size(), c.blobs.size());
}

// In the tie, labels 3 and 7 both have area 10 and 3 is expected. Blobs of area 0 give the same
// answer as an empty set, so a caller cannot tell the two apart by the result.
INSTANTIATE_TEST_SUITE_P(Sets, GreaterBlob,
                         ::testing::Values(GreaterCase{"EmptySet", {}, 0},
                                           GreaterCase{"TieGoesToTheLowerLabel", {{3, 10}, {5, 2}, {7, 10}}, 3},
                                           GreaterCase{"LargestLast", {{1, 5}, {2, 9}, {4, 12}}, 4},
                                           GreaterCase{"AreaZeroIsNeverChosen", {{1, 0}, {2, 0}}, 0}),
                         [](const ::testing::TestParamInfo<GreaterCase>& info) { return info.param.name; });

// A 4 x 3 label image: 0 background, labels 1 to 3.
Image sampleLabels() {
  Image labels = makeLabelImage(4, 3, 0);
  // Indexed by row first, then column, so values[2][3] is the pixel at x 3, y 2.
  const CvLabel values[3][4] = {{0, 1, 1, 0}, {2, 0, 3, 3}, {2, 2, 0, 1}};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) labelAt(labels.get(), x, y) = values[y][x];
  return labels;
}

TEST(FilterLabels, MarksKeptBlobsClearsDroppedOnesAndLeavesBackground) {
  Image labels = sampleLabels();
  // The output starts at 128, a value the filter does not write, so an untouched pixel differs
  // from both a kept one (255) and a dropped one (0).
  Image out = makeImage(4, 3, IPL_DEPTH_8U, 1, 128);
  BlobSet set;
  // Label 2 is left out of the set and so counts as dropped. The areas match the image: three
  // pixels of label 1 and two of label 3.
  fill(set.blobs, {{1, 3}, {3, 2}});
  cvFilterLabels(labels.get(), out.get(), set.blobs);
  // Row 1 of the labels, 2 0 3 3, becomes 0 128 255 255: dropped, background left alone, kept,
  // kept.
  const int expected[3][4] = {{128, 255, 255, 128}, {0, 128, 255, 255}, {0, 0, 128, 255}};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(byteAt(out.get(), x, y), expected[y][x]) << x << "," << y;
}

// Reads the input region and writes the same-sized block from the output's
// origin, whatever the size of the output's own region.
struct RegionCase {
  const char* name;
  // The output region's origin places the block, while its width and height should have no effect
  // on the result.
  int outX, outY, outRoiWidth, outRoiHeight;
};
void PrintTo(const RegionCase& c, std::ostream* os) { *os << c.name; }

class FilterLabelsRegions : public ::testing::TestWithParam<RegionCase> {};

TEST_P(FilterLabelsRegions, ScanTheInputRegionIntoTheOutputFromItsOrigin) {
  const RegionCase& c = GetParam();
  // Input labels: label 1 inside the 10 x 5 region at (20, 30), label 2 on
  // its border columns, label 3 everywhere outside it.
  Image labels = makeLabelImage(40, 40, 3);
  for (int y = 30; y < 35; ++y)
    for (int x = 20; x < 30; ++x) labelAt(labels.get(), x, y) = (x == 20 || x == 29) ? 2 : 1;
  cvSetImageROI(labels.get(), cvRect(20, 30, 10, 5));
  Image out = makeImage(40, 40, IPL_DEPTH_8U, 1, 128);
  cvSetImageROI(out.get(), cvRect(c.outX, c.outY, c.outRoiWidth, c.outRoiHeight));
  BlobSet set;
  // Label 1 covers 8 columns by 5 rows, hence 40. Label 3 is in the set so that a read outside the
  // input region would give 255 where 0 or 128 is expected, and label 2 is missing so that the
  // border columns come out as 0.
  fill(set.blobs, {{1, 40}, {3, 1000}});

  cvFilterLabels(labels.get(), out.get(), set.blobs);
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 40; ++x) {
      // Position relative to the output region's origin, which is also the position in the input
      // region. With the output at (5, 7), pixel (5, 7) is column 0 and wants 0, (6, 7) wants 255,
      // and (4, 7) lies outside the block and stays 128.
      const int c0 = x - c.outX, r0 = y - c.outY;
      int want = 128;
      if (c0 >= 0 && c0 < 10 && r0 >= 0 && r0 < 5) want = (c0 == 0 || c0 == 9) ? 0 : 255;
      // ASSERT stops at the first wrong pixel, since a shifted block would otherwise report a
      // large share of the 1600.
      ASSERT_EQ(byteAt(out.get(), x, y), want) << x << "," << y;
    }
  }
}

// OutputAtOrigin has a 3 x 2 region yet still receives the full 10 x 5 block. OutputFitsExactly
// ends on the image's last column and row, as 30 + 10 and 35 + 5 are both 40.
INSTANTIATE_TEST_SUITE_P(Regions, FilterLabelsRegions,
                         ::testing::Values(RegionCase{"OutputAtOrigin", 0, 0, 3, 2},
                                           RegionCase{"OutputOffset", 5, 7, 20, 20},
                                           RegionCase{"OutputFitsExactly", 30, 35, 10, 5}),
                         [](const ::testing::TestParamInfo<RegionCase>& info) { return info.param.name; });

// Precondition failures: reported in order, and nothing is written.
struct FilterBadCase {
  const char* name;
  bool inNull;
  int inDepth, inChannels;
  bool outNull;
  int outWidth, outHeight, outDepth, outChannels;
  int outRoiX;  // -1: no region of interest
  // Line in label.cpp that the report names. Moving the checks in that file means updating these
  // numbers.
  int line;
  const char* text;
};
void PrintTo(const FilterBadCase& c, std::ostream* os) { *os << c.name; }

// Compared character by character with the reported condition, so even a change of spacing in the
// check must be repeated here.
const char inText[] = "Assertion: imgIn&&(imgIn->depth==IPL_DEPTH_LABEL)&&(imgIn->nChannels==1) failed";
const char outText[] = "Assertion: imgOut&&(imgOut->depth==IPL_DEPTH_8U)&&(imgOut->nChannels==1) failed";
// The check is coversExtent(imgOut, in.width, in.height), and the text says so.
const char sizeText[] = "Assertion: coversExtent(imgOut,in.width,in.height) failed";

class FilterLabelsBadInputs : public ::testing::TestWithParam<FilterBadCase> {};

TEST_P(FilterLabelsBadInputs, AreReportedAndWriteNothing) {
  const FilterBadCase& c = GetParam();
  Image labels = makeImage(4, 3, c.inDepth, c.inChannels, 1);  // every label non-zero
  // Both images are created even when the case passes a null pointer, so the output's bytes can be
  // examined afterwards in every case.
  Image out = makeImage(c.outWidth, c.outHeight, c.outDepth, c.outChannels, 128);
  if (c.outRoiX >= 0) cvSetImageROI(out.get(), cvRect(c.outRoiX, 0, 1, 1));
  // The set stays empty, so each non-zero label counts as dropped and a call that wrongly went on
  // would write 0 over the 128s.
  BlobSet set;
  EXPECT_EQ(reportOf([&] {
              cvFilterLabels(c.inNull ? nullptr : labels.get(), c.outNull ? nullptr : out.get(), set.blobs);
            }),
            (Report{-3, "cvFilterLabels", c.text, "label.cpp", c.line}));
  // Walking the raw bytes covers every channel, depth and row padding alike. The cast is needed
  // because a signed char would hold 128 as -128.
  for (int i = 0; i < out->imageSize; ++i) ASSERT_EQ(static_cast<unsigned char>(out->imageData[i]), 128) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Checks, FilterLabelsBadInputs,
    ::testing::Values(FilterBadCase{"NullInput", true, 32, 1, false, 4, 3, 8, 1, -1, 328, inText},
                      FilterBadCase{"NullInputBeforeBadOutput", true, 32, 1, false, 4, 3, 8, 3, -1, 328, inText},
                      FilterBadCase{"EightBitInput", false, 8, 1, false, 4, 3, 8, 1, -1, 328, inText},
                      FilterBadCase{"ThreeChannelInput", false, 32, 3, false, 4, 3, 8, 1, -1, 328, inText},
                      FilterBadCase{"NullOutput", false, 32, 1, true, 4, 3, 8, 1, -1, 329, outText},
                      FilterBadCase{"ThreeChannelOutput", false, 32, 1, false, 4, 3, 8, 3, -1, 329, outText},
                      FilterBadCase{"LabelDepthOutput", false, 32, 1, false, 4, 3, 32, 1, -1, 329, outText},
                      FilterBadCase{"OutputTooNarrow", false, 32, 1, false, 3, 3, 8, 1, -1, 330, sizeText},
                      FilterBadCase{"OutputTooShort", false, 32, 1, false, 4, 2, 8, 1, -1, 330, sizeText},
                      FilterBadCase{"OutputOriginLeavesTooLittle", false, 32, 1, false, 5, 3, 8, 1, 2, 330, sizeText}),
    [](const ::testing::TestParamInfo<FilterBadCase>& info) { return info.param.name; });

TEST(FilterLabels, MasksTheBlobsThatSurviveTheAreaFilter) {
  Image mask = makeMask({"#..##", "...##", "#...."});
  Image labels = makeLabelImage(5, 3, 0);
  BlobSet set;
  cvLabel(mask.get(), labels.get(), set.blobs);
  // The minimum of 2 drops the two single pixels at (0, 0) and (0, 2) and keeps the 2 x 2 square.
  // The label image itself still holds the dropped labels, which is why their pixels become 0
  // below and not 128.
  cvFilterByArea(set.blobs, 2, 1000000);
  Image out = makeImage(5, 3, IPL_DEPTH_8U, 1, 128);
  cvFilterLabels(labels.get(), out.get(), set.blobs);
  const int expected[3][5] = {{0, 128, 128, 255, 255}, {128, 128, 128, 255, 255}, {0, 128, 128, 128, 128}};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(byteAt(out.get(), x, y), expected[y][x]) << x << "," << y;
}

}  // namespace

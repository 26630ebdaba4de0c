// Labelling of small masks with known results, regions of interest, repeated
// calls and the precondition reports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blob.h"
#include "support/blob_checks.h"
#include "support/blob_images.h"
#include "support/blob_sets.h"
#include "support/cv_report.h"

using namespace labeltest;

namespace {

// Neither 0 nor a label these small masks can produce, so a pixel that cvLabel did not write
// stands out.
const CvLabel sentinel = 0xEEEEEEEEu;

using ExpectedBlob = OracleBlob;

// Labels drawn as text, '.' for 0 and one digit per label; (x0, y0) is the
// region's origin in the image.
void expectLabels(IplImage* img, int x0, int y0, const std::vector<std::string>& rows) {
  for (size_t y = 0; y < rows.size(); ++y) {
    for (size_t x = 0; x < rows[y].size(); ++x) {
      // One character per pixel limits the drawings to labels 1 to 9; '2' minus '0' gives 2.
      const CvLabel want = rows[y][x] == '.' ? 0 : static_cast<CvLabel>(rows[y][x] - '0');
      EXPECT_EQ(labelAt(img, x0 + int(x), y0 + int(y)), want) << "at (" << x << ", " << y << ")";
    }
  }
}

struct ShapeCase {
  const char* name;
  std::vector<std::string> mask;
  // The value cvLabel returns, which counts foreground pixels and not blobs: TwoUs has two blobs
  // and expects 10.
  unsigned int count;
  // Sums run over the blob's pixels. The U has (0,0), (2,0), (0,1), (1,1) and (2,1), so m10 is
  // 0+2+0+1+2 = 5, m01 is 3, m11 is 1+2 = 3, m20 is 4+1+4 = 9 and m02 is 3. The centroid is then
  // 5/5 = 1.0 and 3/5 = 0.6.
  std::vector<ExpectedBlob> blobs;
  std::vector<std::string> labels;
};
void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }

class LabelShapes : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(LabelShapes, GiveTheExpectedResultRecordsAndLabelImage) {
  const ShapeCase& c = GetParam();
  Image mask = makeMask(c.mask);
  // Starting from the sentinel proves that background pixels are written as 0 and not merely left
  // alone.
  Image labels = makeLabelImage(mask->width, mask->height, sentinel);
  BlobSet set;
  EXPECT_EQ(cvLabel(mask.get(), labels.get(), set.blobs), c.count);
  // The records and the label image are checked separately because both must carry the surviving
  // label after a join: in the U, label 1 vanishes from the set and its pixel at (0, 0) must read
  // 2.
  expectBlobs(set.blobs, c.blobs);
  expectLabels(labels.get(), 0, 0, c.labels);
}

// Fields: label, area, minx, maxx, miny, maxy, m10, m01, m11, m20, m02,
// centroid x, centroid y, rank.
INSTANTIATE_TEST_SUITE_P(
    Masks, LabelShapes,
    ::testing::Values(
        ShapeCase{"AllZero", {"....", "....", "...."}, 0, {}, {"....", "....", "...."}},
        ShapeCase{"AllForeground",
                  {"#####", "#####", "#####"},
                  15,
                  {{1, 15, 0, 4, 0, 2, 30, 15, 30, 90, 25, 2.0, 1.0, 0}},
                  {"11111", "11111", "11111"}},
        ShapeCase{"SingleCornerPixel",
                  {"#...", "....", "...."},
                  1,
                  {{1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.0, 0.0, 0}},
                  {"1...", "....", "...."}},
        ShapeCase{"CornerTouchingPairStaysApart",
                  {"#.", ".#"},
                  2,
                  {{1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.0, 0.0, 0}, {2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1.0, 1.0, 0}},
                  {"1.", ".2"}},
        // The upper neighbour's set wins the tie at (2, 1).
        ShapeCase{"U", {"#.#", "###"}, 5, {{2, 5, 0, 2, 0, 1, 5, 3, 3, 9, 3, 1.0, 0.6, 1}}, {"2.2", "222"}},
        // At (4, 1) label 3 (rank 0) goes under label 2 (rank 1).
        ShapeCase{"W",
                  {"#.#.#", "#####"},
                  8,
                  {{2, 8, 0, 4, 0, 1, 16, 5, 10, 50, 5, 2.0, 0.625, 1}},
                  {"2.2.2", "22222"}},
        // Survivors need not be consecutive.
        ShapeCase{"TwoUs",
                  {"#.#.#.#", "###.###"},
                  10,
                  {{2, 5, 0, 2, 0, 1, 5, 3, 3, 9, 3, 1.0, 0.6, 1}, {4, 5, 4, 6, 0, 1, 25, 3, 15, 129, 3, 5.0, 0.6, 1}},
                  {"2.2.4.4", "222.444"}},
        // Row 2 meets labels 1 and 2 again after they were joined: no rank change.
        ShapeCase{"FilledU",
                  {"#.#", "###", "###"},
                  8,
                  {{2, 8, 0, 2, 0, 2, 8, 9, 9, 14, 15, 1.0, 1.125, 1}},
                  {"2.2", "222", "222"}},
        ShapeCase{"OnePixelWide",
                  {"#", "#", "#", ".", "#", "#"},
                  5,
                  {{1, 3, 0, 0, 0, 2, 0, 3, 0, 0, 5, 0.0, 1.0, 0}, {2, 2, 0, 0, 4, 5, 0, 9, 0, 0, 41, 0.0, 4.5, 0}},
                  {"1", "1", "1", ".", "2", "2"}},
        ShapeCase{"OnePixelHigh",
                  {"##.###"},
                  5,
                  {{1, 2, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0.5, 0.0, 0}, {2, 3, 3, 5, 0, 0, 12, 0, 0, 50, 0, 4.0, 0.0, 0}},
                  {"11.222"}}),
    [](const ::testing::TestParamInfo<ShapeCase>& info) { return info.param.name; });

TEST(Label, RegionsOfInterestPlaceCoordinatesAndLabels) {
  // The U in a mask region at (10, 5); everything outside it is foreground,
  // so reading outside the region would show.
  Image mask = makeImage(20, 12, IPL_DEPTH_8U, 1, 255);
  cvSetImageROI(mask.get(), cvRect(10, 5, 3, 2));
  // Addressed in image coordinates: (11, 5) is column 1, row 0 of the region, the gap between the
  // U's arms.
  byteAt(mask.get(), 11, 5) = 0;
  Image labels = makeLabelImage(9, 8, sentinel);
  // The label region has another origin than the mask region, so using one image's offset for the
  // other would put the labels in the wrong place.
  cvSetImageROI(labels.get(), cvRect(4, 3, 3, 2));
  BlobSet set;

  EXPECT_EQ(cvLabel(mask.get(), labels.get(), set.blobs), 5u);
  // The record is the same as for the U in the table: coordinates count from the mask region's
  // corner, so minx is 0 and not 10.
  expectBlobs(set.blobs, {{2, 5, 0, 2, 0, 1, 5, 3, 3, 9, 3, 1.0, 0.6, 1}});
  expectLabels(labels.get(), 4, 3, {"2.2", "222"});
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 9; ++x) {
      // Pixels outside the 3 x 2 label region must still hold the sentinel, so neither clearing
      // nor labelling may spill over its edges.
      const bool inside = x >= 4 && x < 7 && y >= 3 && y < 5;
      if (!inside) {
        EXPECT_EQ(labelAt(labels.get(), x, y), sentinel) << x << "," << y;
      }
    }
  }
}

TEST(Label, ChannelOfInterestIsIgnored) {
  Image mask = makeMask({"#.#", "###"});
  Image labels = makeLabelImage(3, 2, sentinel);
  // Channels of interest are numbered from 1 in OpenCV, so this selects the sole channel, and the
  // result must equal that of the plain U.
  cvSetImageCOI(mask.get(), 1);
  cvSetImageCOI(labels.get(), 1);
  BlobSet set;
  EXPECT_EQ(cvLabel(mask.get(), labels.get(), set.blobs), 5u);
  expectLabels(labels.get(), 0, 0, {"2.2", "222"});
}

TEST(Label, SecondCallReplacesTheFirstAndStartsAgainFromOne) {
  Image first = makeMask({"#.#.#", "#####"});
  Image second = makeMask({".....", "...#."});
  Image labels = makeLabelImage(5, 2, sentinel);
  BlobSet set;
  cvLabel(first.get(), labels.get(), set.blobs);
  // The W leaves a single record under label 2. Having one here makes the next call show both that
  // the old entry goes and that numbering restarts at 1.
  ASSERT_EQ(set.blobs.size(), 1u);

  // The first call's record must be deleted, not leaked (the leak checker
  // of the sanitized build sees it).
  EXPECT_EQ(cvLabel(second.get(), labels.get(), set.blobs), 1u);
  // A single pixel at (3, 1): m10 is 3, m01 is 1, m11 is 3*1 = 3, m20 is 3*3 = 9 and m02 is 1.
  expectBlobs(set.blobs, {{1, 1, 3, 3, 1, 1, 3, 1, 3, 9, 1, 3.0, 1.0, 0}});
  expectLabels(labels.get(), 0, 0, {".....", "...1."});
}

TEST(Label, ZeroSizedRegionClearsTheOutputsAndFindsNothing) {
  Image mask = makeImage(4, 4, IPL_DEPTH_8U, 1, 255);
  // Width 0 with height 2 is empty although the mask is all foreground, so any counted pixel would
  // come from outside the region.
  cvSetImageROI(mask.get(), cvRect(1, 1, 0, 2));
  Image labels = makeLabelImage(4, 4, sentinel);
  BlobSet set;
  // A leftover record that the call has to remove even though it finds no blobs of its own.
  set.blobs[9] = newBlob(9, 3);
  EXPECT_EQ(cvLabel(mask.get(), labels.get(), set.blobs), 0u);
  EXPECT_TRUE(set.blobs.empty());
  // The label image has no region set, so all of it is cleared, including corners that the empty
  // mask region does not reach.
  EXPECT_EQ(labelAt(labels.get(), 0, 0), 0u);
  EXPECT_EQ(labelAt(labels.get(), 3, 3), 0u);
}

// A bad mask or label image is reported and changes nothing.
struct BadInputCase {
  const char* name;
  bool maskNull;
  int maskDepth, maskChannels;
  bool labelsNull;
  int labelDepth, labelChannels;
  // Line in label.cpp that the report names, to be kept in step with the checks there.
  int line;
  const char* text;
};
void PrintTo(const BadInputCase& c, std::ostream* os) { *os << c.name; }

const char maskText[] = "Assertion: img&&(img->depth==IPL_DEPTH_8U)&&(img->nChannels==1) failed";
const char labelText[] = "Assertion: imgOut&&(imgOut->depth==IPL_DEPTH_LABEL)&&(imgOut->nChannels==1) failed";

class LabelBadInputs : public ::testing::TestWithParam<BadInputCase> {};

TEST_P(LabelBadInputs, AreReportedAndLeaveThePreviousResults) {
  const BadInputCase& c = GetParam();
  Image goodMask = makeMask({"#.#.#", "#####"});
  Image labels = makeLabelImage(5, 2, sentinel);
  BlobSet set;
  // A good call comes first so that there are real labels and a real record which the refused call
  // could damage.
  cvLabel(goodMask.get(), labels.get(), set.blobs);
  const CvBlobs before = set.blobs;
  // Copied by value, unlike the map above, which copies pointers: a change made inside the record
  // would show in both maps and go unnoticed without this copy.
  const CvBlob record = *set.blobs.begin()->second;

  Image badMask = makeImage(5, 2, c.maskDepth, c.maskChannels, 255);
  Image badLabels = makeImage(5, 2, c.labelDepth, c.labelChannels, 0x77);
  IplImage* maskArg = c.maskNull ? nullptr : badMask.get();
  // When the label arguments are valid, the good image is passed, so a mask failure is shown to
  // leave its earlier labels in place. Otherwise the call gets the badly formed image, whose 0x77
  // fill is checked at the end.
  IplImage* labelArg = c.labelsNull ? nullptr : (c.labelDepth == IPL_DEPTH_LABEL && c.labelChannels == 1)
                                                    ? labels.get()
                                                    : badLabels.get();
  EXPECT_EQ(reportOf([&] { cvLabel(maskArg, labelArg, set.blobs); }),
            (Report{-3, "cvLabel", c.text, "label.cpp", c.line}));

  // Compares labels and record addresses, so replacing a record by an equal one would also fail.
  // The two field checks that follow cover its contents.
  EXPECT_EQ(set.blobs, before);
  EXPECT_EQ(set.blobs.begin()->second->area, record.area);
  EXPECT_EQ(set.blobs.begin()->second->m20, record.m20);
  expectLabels(labels.get(), 0, 0, {"2.2.2", "22222"});
  // The loop runs over widthStep bytes, not pixels, so it covers any depth, channel count and row
  // padding.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < badLabels->widthStep; ++x) EXPECT_EQ(byteAt(badLabels.get(), x, y), 0x77);
}

INSTANTIATE_TEST_SUITE_P(
    Checks, LabelBadInputs,
    ::testing::Values(BadInputCase{"NullMask", true, 8, 1, false, 32, 1, 77, maskText},
                      BadInputCase{"ThreeChannelMask", false, 8, 3, false, 32, 1, 77, maskText},
                      BadInputCase{"SixteenBitMask", false, 16, 1, false, 32, 1, 77, maskText},
                      BadInputCase{"MaskCheckedFirst", false, 8, 3, false, 8, 1, 77, maskText},
                      BadInputCase{"NullLabelImage", false, 8, 1, true, 32, 1, 78, labelText},
                      BadInputCase{"EightBitLabelImage", false, 8, 1, false, 8, 1, 78, labelText},
                      BadInputCase{"TwoChannelLabelImage", false, 8, 1, false, 32, 2, 78, labelText}),
    [](const ::testing::TestParamInfo<BadInputCase>& info) { return info.param.name; });

// A label region smaller than the mask region would be written past: refused
// before anything is cleared.
TEST(LabelRegionSize, SmallerLabelRegionIsRefused) {
  const char regionText[] =
      "Assertion: (labelRegion.width>=maskRegion.width)&&(labelRegion.height>=maskRegion.height) failed";
  struct {
    int labelWidth, labelHeight;
  } cases[] = {{4, 2}, {5, 1}, {1, 1}};
  for (const auto& c : cases) {
    Image mask = makeMask({"#.#.#", "#####"});
    // The whole 8 x 4 image would hold the 5 x 2 mask, so the refusal has to come from the
    // region's size and not the image's.
    Image labels = makeLabelImage(8, 4, sentinel);
    cvSetImageROI(labels.get(), cvRect(1, 1, c.labelWidth, c.labelHeight));
    BlobSet set;
    // A record planted by hand shows that the refusal comes before the old results are deleted.
    set.blobs[9] = newBlob(9, 3);
    EXPECT_EQ(reportOf([&] { cvLabel(mask.get(), labels.get(), set.blobs); }),
              (Report{-3, "cvLabel", regionText, "label.cpp", 79}));
    // ASSERT is needed here because the next line dereferences begin(), which is undefined for an
    // empty set.
    ASSERT_EQ(set.blobs.size(), 1u);
    EXPECT_EQ(set.blobs.begin()->first, 9u);
    cvResetImageROI(labels.get());
    // The whole image is examined, so a write inside the small region shows just as one beyond it
    // does.
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 8; ++x) EXPECT_EQ(labelAt(labels.get(), x, y), sentinel);
  }
}

}  // namespace

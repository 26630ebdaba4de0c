// Blob rendering: the image checks, the palette and paint pass, the per-blob
// report and drawings, regions of interest.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>
#include <limits>
#include <opencv2/imgproc.hpp>

#include "blob.h"
#include "support/blob_images.h"
#include "support/blob_sets.h"
#include "support/console_capture.h"
#include "support/cv_report.h"

namespace {

// The six low bits are the paint, box, axis, cross and two print flags. UnusedModeBitsDoNothing
// takes the other ten, 0xFFC0, to be without effect.
const unsigned short allFlags = 0x3F;

// Sets every byte of the whole image from its position, so that neighbouring
// pixels and channels differ.
void fillPattern(IplImage* img, int seed) {
  // With seed 5, byte 3 of row 1 is 5 + 21 + 31 = 57. Rows are stepped by widthStep, and padding
  // after the last pixel is left as it was.
  for (int y = 0; y < img->height; ++y) {
    unsigned char* row = reinterpret_cast<unsigned char*>(img->imageData + y * img->widthStep);
    for (int i = 0; i < img->width * img->nChannels; ++i) row[i] = (seed + 7 * i + 31 * y) & 0xFF;
  }
}

// Different seeds give the source and the destination different bytes, so a pixel taken from the
// wrong image shows.
Image patternImage(int width, int height, int seed, int channels = 3) {
  Image img = makeImage(width, height, IPL_DEPTH_8U, channels);
  fillPattern(img.get(), seed);
  return img;
}

// imageSize includes the row padding and the area outside any region, so comparing these strings
// also catches writes there.
std::string bytesOf(const IplImage* img) { return std::string(img->imageData, img->imageSize); }

// Coordinates count from the corner of the whole image even when a region is set, so callers add
// the region's offset themselves.
cv::Vec3b pixel(IplImage* img, int x, int y) { return wholeOf(img).at<cv::Vec3b>(y, x); }

// The palette entry of rank k as a painted pixel (blue, green, red), worked
// out from the rule: hue 77k mod 360, saturation 0.5, value 1.
cv::Vec3b paletteByRule(unsigned int k) {
  // The hue circle is cut into six sectors of 60 degrees, and f is the position within one. Rank 1
  // has hue 77, so sector 1 and f = 0.283.
  unsigned int hue = 77 * k % 360;
  double h = hue / 60.0;
  int sector = static_cast<int>(std::floor(h));
  double f = h - sector;
  // Across a sector, fall drops from 255 towards 127 and rise climbs the other way. Both are
  // truncated, not rounded: for rank 1 fall is 218.9, stored as 218, which makes the pixel (127,
  // 255, 218).
  unsigned char fall = static_cast<unsigned int>(255.0 * (f * (-0.5) + 1.0)) & 0xFF;
  unsigned char rise = static_cast<unsigned int>(255.0 * ((1.0 - f) * (-0.5) + 1.0)) & 0xFF;
  unsigned char red, green, blue;
  switch (sector) {
    case 0:
      red = 255, green = rise, blue = 127;
      break;
    case 1:
      red = fall, green = 255, blue = 127;
      break;
    case 2:
      red = 127, green = 255, blue = rise;
      break;
    case 3:
      red = 127, green = fall, blue = 255;
      break;
    case 4:
      red = rise, green = 127, blue = 255;
      break;
    // Sector 5, hues 300 to 359; the remainder by 360 keeps the sector from reaching 6.
    default:
      red = 255, green = 127, blue = fall;
      break;
  }
  return cv::Vec3b(blue, green, red);
}

cv::Vec3b blend(cv::Vec3b source, cv::Vec3b colour, double alpha) {
  cv::Vec3b out;
  for (int c = 0; c < 3; ++c) {
    out[c] = static_cast<unsigned int>((1 - alpha) * source[c] + colour[c] * alpha) & 0xFF;
  }
  return out;
}

// Compares over the size of the expected image, so the actual one must be at least as large and
// have three 8-bit channels. It counts all differences but describes only the first, to keep the
// message short.
testing::AssertionResult sameImage(const cv::Mat& actual, const cv::Mat& expected) {
  int differing = 0;
  std::ostringstream first;
  for (int y = 0; y < expected.rows; ++y) {
    for (int x = 0; x < expected.cols; ++x) {
      cv::Vec3b a = actual.at<cv::Vec3b>(y, x), e = expected.at<cv::Vec3b>(y, x);
      if (a == e) continue;
      if (differing++ == 0)
        first << "first at (" << x << ", " << y << "): " << a << " instead of " << e;
    }
  }
  if (differing == 0) return testing::AssertionSuccess();
  return testing::AssertionFailure() << differing << " pixels differ, " << first.str();
}

// The expected report, written with the stream's default precision of six digits. Bounds are
// inclusive, hence the + 1: columns 5 to 9 in one row give an area of 5.
std::string reportText(const CvBlob& b) {
  std::ostringstream out;
  out << "Blob " << b.label << "\n - Bounding box: (" << b.minx << ", " << b.miny << ") - ("
      << b.maxx << ", " << b.maxy
      << ")\n - Bounding box area: " << (b.maxx - b.minx + 1) * (b.maxy - b.miny + 1)
      << "\n - Area: " << b.area << "\n - Centroid: (" << b.centroid.x << ", " << b.centroid.y
      << ")\n\n";
  return out.str();
}

// --- Image checks -----------------------------------------------------------

enum class Kind { Good, Null, Gray, TwoChannelLabels, Float3, Short3, Small, Offset };

// Images for the checks; the good ones are 4x3 with one blob.
Image checkImage(Kind kind, bool forLabels) {
  // Each kind breaks one property of a good image, so that a test row can aim at a single check.
  // The caller owns the image; Null gives an empty pointer.
  switch (kind) {
    case Kind::Good:
      return forLabels ? labelImage(4, 3, {0, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0})
                       : patternImage(4, 3, 5);
    case Kind::Null:
      return nullptr;
    case Kind::Gray:
      return makeImage(4, 3, IPL_DEPTH_8U, 1);
    case Kind::TwoChannelLabels:
      return makeImage(4, 3, IPL_DEPTH_LABEL, 2);
    case Kind::Float3:
      return makeImage(4, 3, IPL_DEPTH_32F, 3);
    case Kind::Short3:
      return makeImage(4, 3, IPL_DEPTH_16U, 3);
    case Kind::Small:
      // One column fewer than the 4x3 label image, but with the right depth and channels, so only
      // the extent check can refuse it.
      return patternImage(3, 3, 5);
    case Kind::Offset: {
      // Wide enough, but from its region corner only 3 columns remain.
      Image img = patternImage(4, 3, 5);
      cvSetImageROI(img.get(), cvRect(1, 0, 3, 3));
      return img;
    }
  }
  return nullptr;
}

// The line number in the report identifies the check, so it also selects the expected text. The
// source may have three channels or more, the destination exactly three.
std::string checkText(int line) {
  switch (line) {
    case 160:
      return "Assertion: imgLabel&&(imgLabel->depth==IPL_DEPTH_LABEL)&&(imgLabel->nChannels==1) "
             "failed";
    case 161:
      return "Assertion: imgDest&&(imgDest->depth==IPL_DEPTH_8U)&&(imgDest->nChannels==3) failed";
    case 162:
      return "Assertion: imgSrc&&(imgSrc->depth==IPL_DEPTH_8U)&&(imgSrc->nChannels>=3) failed";
    case 163:
      return "Assertion: coversExtent(imgSrc,width,height) failed";
    case 164:
      return "Assertion: coversExtent(imgDest,width,height) failed";
  }
  // An unlisted number gives an empty text, so a wrong number in the table makes the comparison
  // fail.
  return "";
}

// The checks have a fixed order: label image, destination, source, then the extent of the source
// and of the destination. With several bad images only the first in that order is reported, before
// any output, drawing or moment.
TEST(RenderChecks, BadImagesAreReportedFirstAndNothingIsDone) {
  struct CheckCase {
    const char* name;
    Kind label, src, dest;
    unsigned short mode;
    int line;
  };
  // Mode 0 asks for no work at all, yet bad label and destination images are still reported. The
  // source checks are tried only with modes that paint.
  const CheckCase cases[] = {
      {"null label image, mode 0", Kind::Null, Kind::Good, Kind::Good, 0, 160},
      {"label image of depth 8", Kind::Gray, Kind::Good, Kind::Good, allFlags, 160},
      {"label image with two channels", Kind::TwoChannelLabels, Kind::Good, Kind::Good, allFlags,
       160},
      {"one-channel destination", Kind::Good, Kind::Good, Kind::Gray, allFlags, 161},
      {"null destination, mode 0", Kind::Good, Kind::Good, Kind::Null, 0, 161},
      {"float destination", Kind::Good, Kind::Good, Kind::Float3, allFlags, 161},
      {"both bad: the label image wins", Kind::Gray, Kind::Good, Kind::Gray, allFlags, 160},
      {"bad destination before bad source", Kind::Good, Kind::Null, Kind::Gray, allFlags, 161},
      {"null source", Kind::Good, Kind::Null, Kind::Good, BLOB_DRAW_PAINT, 162},
      {"one-channel source", Kind::Good, Kind::Gray, Kind::Good, allFlags, 162},
      {"16-bit source", Kind::Good, Kind::Short3, Kind::Good, allFlags, 162},
      {"source smaller than the labels", Kind::Good, Kind::Small, Kind::Good, allFlags, 163},
      {"source short from its region corner", Kind::Good, Kind::Offset, Kind::Good, allFlags, 163},
      {"small source before small destination", Kind::Good, Kind::Small, Kind::Small, allFlags,
       163},
      {"destination smaller than the labels", Kind::Good, Kind::Good, Kind::Small, allFlags, 164},
      {"destination short from its region corner", Kind::Good, Kind::Good, Kind::Offset, allFlags,
       164},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    Image labels = checkImage(c.label, true);
    Image src = checkImage(c.src, false);
    Image dest = checkImage(c.dest, false);
    // The blob set comes from a good label image of its own, as the one under test may be null or
    // of the wrong type. With a real blob in the set, any work done despite the error would show.
    Image blobLabels = labelImage(4, 3, {0, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0});
    BlobSet set(blobLabels.get());
    // The destination itself may be the null image, in which case there are no bytes to compare.
    std::string destBefore = dest ? bytesOf(dest.get()) : "";
    Capture log(std::clog), out(std::cout);

    EXPECT_EQ(reportOf([&] { cvRenderBlobs(labels.get(), set.blobs, src.get(), dest.get(), c.mode, 1.0); }),
              (Report{-3, "cvRenderBlobs", checkText(c.line), "blob.cpp", c.line}));
    if (dest) {
      EXPECT_EQ(bytesOf(dest.get()), destBefore);
    }
    EXPECT_EQ(log.text() + out.text(), "");
    // Drawing the axis is what computes the moments, so an unset flag shows that the blob pass
    // never started.
    EXPECT_FALSE(set[1].centralMoments);
  }
}

// Without the paint flag a null source is accepted. With it, a source of more than three channels
// is read by its own pixel step.
TEST(RenderChecks, SourceIsOnlyReadByThePaintPass) {
  Image labels = labelImage(4, 3, {0, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0});
  BlobSet set(labels.get());
  Image dest = makeImage(4, 3, IPL_DEPTH_8U, 3);
  EXPECT_FALSE(reportOf(
      [&] { cvRenderBlobs(labels.get(), set.blobs, nullptr, dest.get(), BLOB_DRAW_BOX, 1.0); }));
  // The blob covers columns 1 to 2 and rows 0 to 1, so (1, 0) is a corner of its red frame;
  // channels are in blue, green, red order.
  EXPECT_EQ(pixel(dest.get(), 1, 0), cv::Vec3b(0, 0, 255));

  // Extra channels of the source are skipped over.
  Image fourChannels = patternImage(4, 3, 11, 4);
  cvRenderBlobs(labels.get(), set.blobs, fourChannels.get(), dest.get(), BLOB_DRAW_PAINT, 0.0);
  const unsigned char* source = reinterpret_cast<unsigned char*>(fourChannels->imageData);
  // Alpha 0 copies the source. Pixel 2 of a four-channel row starts at byte 8; a step of three
  // channels would have started at byte 6.
  EXPECT_EQ(pixel(dest.get(), 2, 0), cv::Vec3b(source[8], source[9], source[10]));
}

TEST(Render, UnusedModeBitsDoNothing) {
  // No flag at all, the lowest unused bit, and all ten unused bits together.
  for (unsigned short mode : {0x0000, 0x0040, 0xFFC0}) {
    SCOPED_TRACE(mode);
    Image labels = labelImage(4, 3, {0, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0});
    BlobSet set(labels.get());
    Image dest = patternImage(4, 3, 3);
    std::string before = bytesOf(dest.get());
    Capture log(std::clog), out(std::cout);
    cvRenderBlobs(labels.get(), set.blobs, dest.get(), dest.get(), mode, 1.0);
    EXPECT_EQ(bytesOf(dest.get()), before);
    EXPECT_EQ(log.text() + out.text(), "");
    EXPECT_FALSE(set[1].centralMoments);
  }
}

// --- Paint pass ---------------------------------------------------------------

TEST(RenderPaint, ColoursGoByRankNotByLabel) {
  // Painted pixels (channels 0, 1, 2) of the first seven ranks.
  const cv::Vec3b expected[] = {{127, 127, 255}, {127, 255, 218}, {199, 255, 127}, {255, 146, 127},
                                {237, 127, 255}, {127, 180, 255}, {127, 255, 165}};
  // The labels have gaps, so colouring by label value would differ: label 8 has rank 2 and must
  // get the third colour.
  Image labels = labelImage(7, 1, {3, 4, 8, 10, 11, 20, 31});
  BlobSet set(labels.get());
  Image img = makeImage(7, 1, IPL_DEPTH_8U, 3);
  cvRenderBlobs(labels.get(), set.blobs, img.get(), img.get(), BLOB_DRAW_PAINT, 1.0);
  for (int k = 0; k < 7; ++k) EXPECT_EQ(pixel(img.get(), k, 0), expected[k]) << "rank " << k;
}

// 77 and 360 share no factor, so the hues run through 360 different values before rank 360 comes
// back to hue 0.
TEST(RenderPaint, PaletteFollowsTheHueRuleAndRepeatsAfter360) {
  const int count = 361;
  std::vector<CvLabel> cells(count);
  // Odd labels 1, 3, 5 and so on keep label and rank apart throughout, so using the one for the
  // other fails early.
  for (int k = 0; k < count; ++k) cells[k] = 2 * k + 1;
  Image labels = labelImage(count, 1, cells);
  BlobSet set(labels.get());
  Image img = makeImage(count, 1, IPL_DEPTH_8U, 3);
  cvRenderBlobs(labels.get(), set.blobs, img.get(), img.get(), BLOB_DRAW_PAINT, 1.0);
  for (int k = 0; k < count; ++k)
    EXPECT_EQ(pixel(img.get(), k, 0), paletteByRule(k)) << "rank " << k;
  EXPECT_EQ(pixel(img.get(), 360, 0), pixel(img.get(), 0, 0));
}

TEST(RenderPaint, LabelsWithoutABlobTurnBlackAndBackgroundKeepsTheDestination) {
  struct BlackCase {
    const char* name;
    std::vector<CvLabel> cells;
    bool withBlobOne;
  };
  const BlackCase cases[] = {
      {"labels, empty set", {0, 1, 2, 2, 0, 5}, false},
      {"no labels, empty set", {0, 0, 0, 0, 0, 0}, false},
      // Many blobs for the pixel count, as noise has: labels past the
      // largest blob's are black too.
      {"labels above the only blob's", {0, 1, 2, 2, 0, 5}, true},
  };
  for (const BlackCase& c : cases) {
    SCOPED_TRACE(c.name);
    Image labels = labelImage(3, 2, c.cells);
    BlobSet set;
    if (c.withBlobOne) set.add(blobOf(labels.get(), 1));
    Image src = patternImage(3, 2, 1);
    Image dest = patternImage(3, 2, 90);
    cv::Mat expected = wholeOf(dest.get()).clone();
    // Cells are in row order in an image 3 wide, so cell 5 is row 1, column 2.
    for (int i = 0; i < 6; ++i) {
      if (c.cells[i] == 0) continue;
      const bool coloured = c.withBlobOne && c.cells[i] == 1;
      expected.at<cv::Vec3b>(i / 3, i % 3) = coloured ? paletteByRule(0) : cv::Vec3b(0, 0, 0);
    }
    Capture log(std::clog), out(std::cout);
    // With an empty set every flag may be on, since there is nothing to report or draw. With a
    // blob in the set only painting is asked for, or its report and frame would spoil the
    // comparison.
    cvRenderBlobs(labels.get(), set.blobs, src.get(), dest.get(), c.withBlobOne ? BLOB_DRAW_PAINT : allFlags, 1.0);
    EXPECT_TRUE(sameImage(wholeOf(dest.get()), expected));
    EXPECT_EQ(log.text() + out.text(), "");
  }
}

// Colours are worked out anew on each call from the blobs then in the set. Once blob 1 is gone its
// pixels turn black, and blobs 2 and 3 each move up one colour.
TEST(RenderPaint, RemovingTheLowestBlobShiftsThePalette) {
  Image labels = labelImage(3, 1, {1, 2, 3});
  BlobSet set(labels.get());
  Image img = makeImage(3, 1, IPL_DEPTH_8U, 3);
  cvRenderBlobs(labels.get(), set.blobs, img.get(), img.get(), BLOB_DRAW_PAINT, 1.0);
  EXPECT_EQ(pixel(img.get(), 0, 0), cv::Vec3b(127, 127, 255));
  EXPECT_EQ(pixel(img.get(), 1, 0), paletteByRule(1));
  EXPECT_EQ(pixel(img.get(), 2, 0), paletteByRule(2));

  // Only the record goes; the label image still holds 1 in the first pixel, which is why that
  // pixel is painted black and not skipped.
  set.remove(1);
  cvRenderBlobs(labels.get(), set.blobs, img.get(), img.get(), BLOB_DRAW_PAINT, 1.0);
  EXPECT_EQ(pixel(img.get(), 0, 0), cv::Vec3b(0, 0, 0));
  EXPECT_EQ(pixel(img.get(), 1, 0), cv::Vec3b(127, 127, 255));
  EXPECT_EQ(pixel(img.get(), 2, 0), paletteByRule(1));
}

TEST(RenderPaint, AlphaWeighsTheColourAgainstTheSource) {
  // The first blob's colour is red 255, green 127, blue 127; the source is 100.
  struct AlphaCase {
    double alpha;
    cv::Vec3b painted;
  };
  // At 0.25 the red channel is 75 + 63.75 = 138.75, stored as 138. Values above 1 act as 1; values
  // below 0 and NaN act as 0.
  const AlphaCase cases[] = {
      {1.0, {127, 127, 255}},
      {0.0, {100, 100, 100}},
      {0.5, {113, 113, 177}},
      {0.25, {106, 106, 138}},
      {2.0, {127, 127, 255}},
      {-1.0, {100, 100, 100}},
      {std::numeric_limits<double>::quiet_NaN(), {100, 100, 100}},
  };
  for (const AlphaCase& c : cases) {
    // In place, source and destination are one image, so each pixel has to be read before it is
    // overwritten. The flag hides the function of the same name inside this loop.
    for (bool sameImage : {false, true}) {
      SCOPED_TRACE(testing::Message() << "alpha " << c.alpha << (sameImage ? ", in place" : ""));
      Image labels = labelImage(2, 1, {1, 0});
      BlobSet set(labels.get());
      Image src = makeImage(2, 1, IPL_DEPTH_8U, 3);
      cvSet(src.get(), cvScalarAll(100));
      Image other = makeImage(2, 1, IPL_DEPTH_8U, 3);
      cvSet(other.get(), cvScalarAll(9));
      IplImage* dest = sameImage ? src.get() : other.get();
      cvRenderBlobs(labels.get(), set.blobs, src.get(), dest, BLOB_DRAW_PAINT, c.alpha);
      EXPECT_EQ(pixel(dest, 0, 0), c.painted);
      // Background keeps what the destination held: 100 when it is also the source, otherwise its
      // own 9 and not the source's 100.
      EXPECT_EQ(pixel(dest, 1, 0), sameImage ? cv::Vec3b(100, 100, 100) : cv::Vec3b(9, 9, 9));
    }
  }
}

TEST(RenderPaint, EachImageIsAddressedFromItsOwnRegionCorner) {
  // Labels outside the label region must be ignored; the 4x3 label region
  // sets the extent for the source and the destination, each counted from its
  // own region corner. Both are allowed narrower regions as long as the
  // extent fits inside the image.
  Image labels = makeImage(6, 5, IPL_DEPTH_LABEL, 1);
  // All 30 pixels are set to 7 before the region exists, so any read outside the region would
  // bring in a label that has no blob there and paint black.
  std::vector<CvLabel> everywhere(30, 7);
  writeLabels(labels.get(), everywhere);
  cvSetImageROI(labels.get(), cvRect(1, 2, 4, 3));
  writeLabels(labels.get(), {4, 4, 4, 0, 4, 4, 4, 0, 4, 4, 4, 6});
  BlobSet set(labels.get());
  Image src = patternImage(8, 8, 40);
  // The region is only 2x2, but from its corner (4, 1) the 8x8 image still has room for the 4x3
  // extent, and that is what counts.
  cvSetImageROI(src.get(), cvRect(4, 1, 2, 2));
  Image dest = patternImage(7, 6, 200);
  // From corner (2, 3) the extent reaches column 5 and row 5, inside the 7x6 image but one column
  // past the region. Painting goes there; the drawings don't.
  cvSetImageROI(dest.get(), cvRect(2, 3, 3, 3));

  const double alpha = 0.5;
  cv::Mat expected = wholeOf(dest.get()).clone();
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x) {
      CvLabel label = regionLabelAt(labels.get(), x, y);
      if (label == 0) continue;
      cv::Vec3b colour = paletteByRule(label == 4 ? 0 : 1);
      // Region position (x, y) is at (4 + x, 1 + y) in the source and (2 + x, 3 + y) in the
      // destination. Label 4 has rank 0 and label 6 rank 1.
      expected.at<cv::Vec3b>(3 + y, 2 + x) = blend(pixel(src.get(), 4 + x, 1 + y), colour, alpha);
    }
  }
  // Boxes are drawn relative to the destination region and clipped to it:
  // blob 4's frame leaves its centre painted, blob 6's lies outside.
  cv::Mat destRegion = expected(cv::Rect(2, 3, 3, 3));
  // destRegion shares its pixels with the expected image, so drawing on it gives both the offset
  // and the clipping. Blob 6's frame at column 3 is outside its three columns and draws nothing.
  cv::rectangle(destRegion, cv::Point(0, 0), cv::Point(2, 2), cv::Scalar(0, 0, 255), 1, 8, 0);
  cv::rectangle(destRegion, cv::Point(3, 2), cv::Point(3, 2), cv::Scalar(0, 0, 255), 1, 8, 0);

  cvRenderBlobs(labels.get(), set.blobs, src.get(), dest.get(), BLOB_DRAW_PAINT | BLOB_DRAW_BOX,
                alpha);
  EXPECT_TRUE(sameImage(wholeOf(dest.get()), expected));
  // Makes sure the fixture itself shows both passes: (3, 4) is region pixel (1, 1), painted only,
  // and (4, 4) lies on the red frame.
  EXPECT_NE(pixel(dest.get(), 3, 4), pixel(dest.get(), 4, 4)) << "centre and frame of blob 4";
}

// Thousands of blobs over a camera-sized image, some filtered out, and
// labels near the top of the label range: every pixel by the rule.
TEST(RenderPaint, ManyBlobsAndFarLabelsPaintByRank) {
  std::mt19937 rng(5u);
  std::bernoulli_distribution on(0.5);
  const int width = 640, height = 480;
  std::vector<uint8_t> noise(static_cast<size_t>(width) * height);
  for (uint8_t& v : noise) v = on(rng) ? 255 : 0;
  // The labels come from the oracle and not from cvLabel, so that a failure here points at the
  // rendering.
  const std::vector<uint32_t> manyLabels = labeltest::oracleLabel(noise, width, height).labels;
  // Labels up to the largest 32-bit value: colours can't be looked up in a plain table as long as
  // the highest label.
  const std::vector<CvLabel> farLabels = {5, 0, 4000000000u, 4000000001u, 0xFFFFFFFFu, 5};
  // Few blobs on a width that is no multiple of 16: rectangles of random
  // labels, overlapping and touching, so that a row's labelled pixels run
  // from one label into another, across sixteen-pixel blocks and to the
  // last column.
  const int rectWidth = 61, rectHeight = 37;
  std::vector<CvLabel> rectangles(static_cast<size_t>(rectWidth) * rectHeight, 0);
  std::uniform_int_distribution<int> column(0, rectWidth - 1), row(0, rectHeight - 1), side(1, 24);
  for (int k = 0; k < 14; ++k) {
    // Rectangles are cut off at the right and bottom edges. They are 1 to 24 columns wide but at
    // most 9 rows high, which favours long runs along a row.
    const int x0 = column(rng), y0 = row(rng), x1 = std::min(rectWidth, x0 + side(rng)),
              y1 = std::min(rectHeight, y0 + side(rng) / 3 + 1);
    // The last three of the 14 rectangles reuse labels 1 to 3, so one label can own separate
    // patches. Later rectangles overwrite earlier ones.
    const CvLabel label = 1 + k % 11;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) rectangles[static_cast<size_t>(y) * rectWidth + x] = label;
  }

  struct PaintCase {
    const char* name;
    int width, height;
    // Only a reference, so the vectors above must outlive the table.
    const std::vector<CvLabel>& cells;
  };
  const PaintCase cases[] = {{"noise 640x480", width, height, manyLabels},
                             {"far labels", 3, 2, farLabels},
                             {"touching rectangles", rectWidth, rectHeight, rectangles}};
  for (const PaintCase& c : cases) {
    Image labels = labelImage(c.width, c.height, c.cells);
    BlobSet set(labels.get());
    // Drop every third blob (4000000001 among the far ones): their pixels turn black.
    int index = 0;
    // The labels are collected first and removed afterwards, because removing a map entry while
    // iterating over it would invalidate the iterator.
    std::vector<CvLabel> dropped;
    for (auto& entry : set.blobs)
      if (index++ % 3 == 2) dropped.push_back(entry.first);
    for (CvLabel label : dropped) set.remove(label);
    // Confirms that enough blobs are left after the removal: of the four far labels one is dropped
    // and three stay.
    ASSERT_GT(set.blobs.size(), c.width == width ? 10000u : 2u);
    // Ranks are given only after the removal, in the order of the set, so each dropped blob moves
    // the later ones up by one colour.
    std::map<CvLabel, cv::Vec3b> colours;
    unsigned int rank = 0;
    for (auto& entry : set.blobs) colours[entry.first] = paletteByRule(rank++);

    for (double alpha : {1.0, 0.5}) {
      SCOPED_TRACE(testing::Message() << c.name << ", alpha " << alpha);
      Image src = patternImage(c.width, c.height, 3);
      Image dest = patternImage(c.width, c.height, 77);
      cv::Mat expected = wholeOf(dest.get()).clone();
      for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x) {
          const CvLabel label = c.cells[static_cast<size_t>(y) * c.width + x];
          if (label == 0) continue;
          const auto found = colours.find(label);
          const cv::Vec3b colour = found == colours.end() ? cv::Vec3b(0, 0, 0) : found->second;
          // Black is blended like any other colour: at alpha 0.5 a pixel of a dropped blob keeps
          // half its source value and isn't solid black.
          expected.at<cv::Vec3b>(y, x) = blend(pixel(src.get(), x, y), colour, alpha);
        }
      }
      cvRenderBlobs(labels.get(), set.blobs, src.get(), dest.get(), BLOB_DRAW_PAINT, alpha);
      EXPECT_TRUE(sameImage(wholeOf(dest.get()), expected));
    }
  }
}

// --- Per-blob pass ------------------------------------------------------------

TEST(RenderReport, EachPrintFlagWritesTheReportToItsStream) {
  // A run of five pixels in row 7, columns 5 to 9, and an L of three pixels
  // whose centroid is not whole.
  Image labels = makeImage(12, 10, IPL_DEPTH_LABEL, 1);
  // The run gives whole numbers, with its centroid at (7, 7). The L has pixels (0, 0), (1, 0) and
  // (0, 1), so its centroid is a third both ways and its 2x2 box is larger than its area.
  for (int x = 5; x <= 9; ++x) labelAt(labels.get(), x, 7) = 1;
  labelAt(labels.get(), 0, 0) = labelAt(labels.get(), 1, 0) = labelAt(labels.get(), 0, 1) = 4;
  const std::string expected =
      "Blob 1\n"
      " - Bounding box: (5, 7) - (9, 7)\n"
      " - Bounding box area: 5\n"
      " - Area: 5\n"
      " - Centroid: (7, 7)\n"
      "\n"
      "Blob 4\n"
      " - Bounding box: (0, 0) - (1, 1)\n"
      " - Bounding box area: 4\n"
      " - Area: 3\n"
      " - Centroid: (0.333333, 0.333333)\n"
      "\n";
  // One flag at a time, so that a report sent to the wrong stream, or to both, is noticed.
  for (unsigned short flag : {BLOB_PRINT_LOG, BLOB_PRINT_OUT}) {
    SCOPED_TRACE(flag);
    BlobSet set(labels.get());
    Image dest = patternImage(12, 10, 0);
    std::string before = bytesOf(dest.get());
    Capture log(std::clog), out(std::cout);
    cvRenderBlobs(labels.get(), set.blobs, nullptr, dest.get(), flag, 1.0);
    EXPECT_EQ(log.text(), flag == BLOB_PRINT_LOG ? expected : "");
    EXPECT_EQ(out.text(), flag == BLOB_PRINT_OUT ? expected : "");
    EXPECT_EQ(bytesOf(dest.get()), before);
  }
}

// Records each flushed piece of a stream with a tag and the drawing state at
// the moment of the flush.
class FlushRecorder : public std::streambuf {
 public:
  // The event list is shared by reference so that two recorders can write one common sequence; it
  // must outlive both of them.
  FlushRecorder(std::string tag, std::vector<std::string>& events, std::function<int()> drawn)
      : tag_(std::move(tag)), events_(events), drawn_(std::move(drawn)) {}

 protected:
  // No buffer area is set up, so each character of output arrives here and gathers in pending_
  // until the stream is flushed.
  int overflow(int c) override {
    if (c != traits_type::eof()) pending_ += static_cast<char>(c);
    return c;
  }
  // One flush makes one event, such as "log drawn 0: Blob 1" with its line break. Asking for the
  // drawing state at this moment is what ties the text to the order of the drawings.
  int sync() override {
    events_.push_back(tag_ + " drawn " + std::to_string(drawn_()) + ": " + pending_);
    pending_.clear();
    return 0;
  }

 private:
  std::string tag_;
  std::vector<std::string>& events_;
  std::function<int()> drawn_;
  std::string pending_;
};

// The full order is checked: for each blob all log lines, then all output lines, then its frame,
// each line flushed on its own. Blob 2's text must therefore come after blob 1's frame.
TEST(RenderReport, LogThenOutputThenDrawingsBlobByBlobLineByLine) {
  Image labels =
      labelImage(8, 3, {1, 1, 0, 0, 0, 2, 2, 2, 1, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0});
  BlobSet set(labels.get());
  Image dest = makeImage(8, 3, IPL_DEPTH_8U, 3);
  // A box's top-left corner turns red once the box is drawn.
  auto boxesDrawn = [&] {
    int drawn = 0;
    for (auto& entry : set.blobs) {
      // The corners are (0, 0) and (5, 0) in an image that starts without red, so the sum counts
      // the finished frames.
      drawn += pixel(dest.get(), entry.second->minx, entry.second->miny) == cv::Vec3b(0, 0, 255);
    }
    return drawn;
  };
  std::vector<std::string> events;
  FlushRecorder logRecorder("log", events, boxesDrawn), outRecorder("out", events, boxesDrawn);
  std::streambuf* savedLog = std::clog.rdbuf(&logRecorder);
  std::streambuf* savedOut = std::cout.rdbuf(&outRecorder);
  cvRenderBlobs(labels.get(), set.blobs, nullptr, dest.get(),
                BLOB_PRINT_LOG | BLOB_PRINT_OUT | BLOB_DRAW_BOX, 1.0);
  // The streams must get their own buffers back before the recorders are destroyed, and before a
  // failing check below prints anything.
  std::clog.rdbuf(savedLog);
  std::cout.rdbuf(savedOut);

  std::vector<std::string> expected;
  int index = 0;
  for (auto& entry : set.blobs) {
    for (const char* tag : {"log", "out"}) {
      std::istringstream lines(reportText(*entry.second));
      // getline drops the line break, so it is added again. The blank line that ends a report is
      // an event of its own.
      for (std::string line; std::getline(lines, line);) {
        expected.push_back(std::string(tag) + " drawn " + std::to_string(index) + ": " + line +
                           "\n");
      }
    }
    ++index;
  }
  EXPECT_EQ(events, expected);
  EXPECT_EQ(boxesDrawn(), 2);
}

// A one-pixel box has no extent, so its axis shrinks to a single green point, while the cross
// keeps its arms of three pixels whatever the blob's size.
TEST(RenderDrawing, OnePixelBlobGetsAPointLineAndAFullCross) {
  // Pixels at (1, 1) and (5, 5); the first cross runs off the image.
  Image labels = makeImage(9, 9, IPL_DEPTH_LABEL, 1);
  labelAt(labels.get(), 1, 1) = 1;
  labelAt(labels.get(), 5, 5) = 2;
  const cv::Point centres[] = {{1, 1}, {5, 5}};

  cv::Mat lineOnly(9, 9, CV_8UC3, cv::Scalar::all(0));
  cv::Mat crossOnly = lineOnly.clone();
  for (cv::Point p : centres) {
    lineOnly.at<cv::Vec3b>(p) = cv::Vec3b(0, 255, 0);
    for (int d = -3; d <= 3; ++d) {
      // Only the left and top need a limit: from (1, 1) the arms would start at -2, while from (5,
      // 5) they end at 8, the last pixel of the image.
      if (p.x + d >= 0) crossOnly.at<cv::Vec3b>(p.y, p.x + d) = cv::Vec3b(255, 0, 0);
      if (p.y + d >= 0) crossOnly.at<cv::Vec3b>(p.y + d, p.x) = cv::Vec3b(255, 0, 0);
    }
  }
  struct DrawCase {
    unsigned short mode;
    const cv::Mat& expected;
    bool momentsComputed;
  };
  // Moments are computed on demand: the axis needs the angle and sets them, the cross uses only
  // the centroid and must leave them unset.
  const DrawCase cases[] = {{BLOB_DRAW_AXIS, lineOnly, true}, {BLOB_DRAW_CROSS, crossOnly, false}};
  for (const DrawCase& c : cases) {
    SCOPED_TRACE(c.mode);
    BlobSet set(labels.get());
    Image dest = makeImage(9, 9, IPL_DEPTH_8U, 3);
    cvRenderBlobs(labels.get(), set.blobs, nullptr, dest.get(), c.mode, 1.0);
    EXPECT_TRUE(sameImage(wholeOf(dest.get()), c.expected));
    EXPECT_EQ(set[1].centralMoments, c.momentsComputed);
    EXPECT_EQ(set[2].centralMoments, c.momentsComputed);
  }
}

TEST(RenderDrawing, BoxesAndCrossesAreOpenCVsAtAndBeyondEveryBorder) {
  // Records set by hand: bounds and centroids inside the 12 x 9 destination,
  // on its edges, past them, and bounds above INT_MAX (negative as ints).
  struct Shape {
    unsigned int minx, maxx, miny, maxy;
    double cx, cy;
  };
  // 0xFFFFFFF0 becomes -16 as an int and 0xFFFFFFFE becomes -2, so that box has its corners partly
  // before the image. Centroids are truncated towards zero: 11.9 gives 11 and -2.5 gives -2.
  const Shape shapes[] = {
      {2, 5, 1, 3, 3.5, 2.2},     {0, 11, 0, 8, 0.0, 0.0},        {9, 30, 6, 40, 11.9, 8.9},
      {0, 0, 0, 0, -2.5, 4.0},    {0xFFFFFFF0u, 3, 2, 0xFFFFFFFEu, 14.0, -1.0},
      {5, 5, 20, 25, 5.0, 22.0},  {11, 11, 8, 8, 12.0, 9.0},
  };
  // Neither boxes nor crosses read labels, so one pixel is enough to pass the image checks; the
  // drawings are not limited to the label image's extent.
  Image labels = makeImage(1, 1, IPL_DEPTH_LABEL, 1);
  for (unsigned short mode : {BLOB_DRAW_BOX, BLOB_DRAW_CROSS, BLOB_DRAW_BOX | BLOB_DRAW_CROSS}) {
    SCOPED_TRACE(mode);
    BlobSet set;
    CvLabel label = 1;
    for (const Shape& shape : shapes) {
      set.add(boxRecord(label++, shape.minx, shape.maxx, shape.miny, shape.maxy, shape.cx, shape.cy));
    }
    Image dest = patternImage(12, 9, 50);
    cv::Mat expected = wholeOf(dest.get()).clone();
    // Drawings overlap and later ones win, so the expected image must follow the same order: blob
    // by blob, the box before the cross.
    for (auto& entry : set.blobs) {
      const CvBlob& b = *entry.second;
      if (mode & BLOB_DRAW_BOX) {
        cv::rectangle(expected, cv::Point(static_cast<int>(b.minx), static_cast<int>(b.miny)),
                      cv::Point(static_cast<int>(b.maxx), static_cast<int>(b.maxy)), cv::Scalar(0, 0, 255), 1, 8, 0);
      }
      if (mode & BLOB_DRAW_CROSS) {
        const cv::Point c(static_cast<int>(b.centroid.x), static_cast<int>(b.centroid.y));
        cv::line(expected, c - cv::Point(3, 0), c + cv::Point(3, 0), cv::Scalar(255, 0, 0), 1, 8, 0);
        cv::line(expected, c - cv::Point(0, 3), c + cv::Point(0, 3), cv::Scalar(255, 0, 0), 1, 8, 0);
      }
    }
    cvRenderBlobs(labels.get(), set.blobs, nullptr, dest.get(), mode, 1.0);
    EXPECT_TRUE(sameImage(wholeOf(dest.get()), expected));
  }
}

TEST(RenderDrawing, AxesAreOpenCVsLinesAtEveryAngleAndBeyondEveryBorder) {
  // Records set by hand with their central moments given, so that the
  // angles cover the circle: 2 u11 = sin 2a and u20 - u02 = cos 2a. Boxes
  // from one pixel to past the image, centroids inside, on and past every
  // edge of the 30 x 20 destination.
  const int width = 30, height = 20;
  cv::RNG rng(99);
  BlobSet set;
  for (CvLabel label = 1; label <= 400; ++label) {
    const unsigned int minx = static_cast<unsigned int>(rng.uniform(0, width));
    const unsigned int miny = static_cast<unsigned int>(rng.uniform(0, height));
    // The upper limit is exclusive. Every fourth label can be up to 59 columns wider and the next
    // one up to 59 rows taller; the rest add 5 at most, so long and short lines both occur.
    const unsigned int maxx = minx + static_cast<unsigned int>(rng.uniform(0, label % 4 == 0 ? 60 : 6));
    const unsigned int maxy = miny + static_cast<unsigned int>(rng.uniform(0, label % 4 == 1 ? 60 : 6));
    const double cx = rng.uniform(-8.0, width + 8.0);
    const double cy = rng.uniform(-8.0, height + 8.0);
    CvBlob blob = boxRecord(label, minx, maxx, miny, maxy, cx, cy);
    // The angle is half of this value, so the range from -pi to pi covers every direction a line
    // can have.
    const double twice = rng.uniform(-CV_PI, CV_PI);
    blob.u11 = 0.5 * std::sin(twice);
    blob.u20 = std::cos(twice);
    blob.u02 = 0;
    // Marks the moments as present, so cvRenderBlobs uses the ones given. Otherwise it would
    // compute them from the one-pixel label image and lose the chosen angles.
    blob.centralMoments = true;
    set.add(blob);
  }
  Image labels = makeImage(1, 1, IPL_DEPTH_LABEL, 1);
  Image dest = patternImage(width, height, 31);
  cv::Mat expected = wholeOf(dest.get()).clone();
  for (auto& entry : set.blobs) {
    const CvBlob& b = *entry.second;
    const double angle = 0.5 * std::atan2(2 * b.u11, b.u20 - b.u02);
    // Half of the longer side, measured between the bounds without adding 1: a box from 0 to 10
    // gives 5 each way from the centroid.
    const double half = 0.5 * std::max(b.maxx - b.minx, b.maxy - b.miny);
    const double c = std::cos(angle) * half, s = std::sin(angle) * half;
    // Each end is computed in floating point and only then truncated towards zero; truncating the
    // centroid first would move some ends by a pixel.
    cv::line(expected, cv::Point(int(b.centroid.x - c), int(b.centroid.y - s)),
             cv::Point(int(b.centroid.x + c), int(b.centroid.y + s)), cv::Scalar(0, 255, 0), 1, 8, 0);
  }
  // The fixture reaches every border and leaves some pixels undrawn.
  const cv::Mat drawn = expected != wholeOf(dest.get());
  std::vector<cv::Mat> channels;
  cv::split(drawn, channels);
  const cv::Mat any = channels[0] | channels[1] | channels[2];
  // Guards the fixture: lines must reach all four borders, or clipping would go untested, and must
  // not cover everything, or stray pixels could hide.
  EXPECT_GT(cv::countNonZero(any.row(0)), 0);
  EXPECT_GT(cv::countNonZero(any.row(height - 1)), 0);
  EXPECT_GT(cv::countNonZero(any.col(0)), 0);
  EXPECT_GT(cv::countNonZero(any.col(width - 1)), 0);
  EXPECT_LT(cv::countNonZero(any), width * height);

  cvRenderBlobs(labels.get(), set.blobs, nullptr, dest.get(), BLOB_DRAW_AXIS, 1.0);
  EXPECT_TRUE(sameImage(wholeOf(dest.get()), expected));
}

TEST(Render, EverythingAtOnceMatchesAnImageBuiltFromTheRules) {
  const int width = 20, height = 14;
  // Blobs 2 (a row), 5 (a slanted band), 6 (an L), 11 (a column), 9 (one
  // pixel by the right edge); label 7 has no blob, as if filtered out.
  // Boxes, lines and crosses overlap each other and the neighbouring blobs.
  std::vector<CvLabel> cells(width * height, 0);
  // Later calls overwrite earlier ones, and coordinates are not checked, so the shapes below must
  // stay inside the 20x14 grid.
  auto put = [&](int x, int y, CvLabel label) { cells[y * width + x] = label; };
  for (int x = 2; x <= 8; ++x) put(x, 3, 2);
  // Two pixels per row, each row one further right, so neighbouring rows share a column and the
  // band is connected through sides, not just corners.
  for (int i = 0; i < 5; ++i) {
    put(10 + i, 1 + i, 5);
    put(11 + i, 1 + i, 5);
  }
  for (int y = 7; y <= 10; ++y) put(3, y, 6);
  for (int x = 4; x <= 8; ++x) put(x, 10, 6);
  put(4, 9, 6);
  for (int y = 6; y <= 12; ++y) put(15, y, 11);
  put(19, 12, 9);
  put(6, 5, 7);
  put(7, 5, 7);
  Image labels = labelImage(width, height, cells);
  BlobSet set;
  // Label 7 is left out on purpose: its two pixels are in the image but have no record, so they
  // take the black path.
  for (CvLabel label : {2, 5, 6, 9, 11}) set.add(blobOf(labels.get(), label));
  Image src = patternImage(width, height, 17);
  Image dest = patternImage(width, height, 123);
  const double alpha = 0.75;

  // Paint by rank, black for label 7, background untouched.
  cv::Mat expected = wholeOf(dest.get()).clone();
  std::map<CvLabel, cv::Vec3b> colours;
  unsigned int rank = 0;
  // In label order blobs 2, 5, 6, 9 and 11 get ranks 0 to 4; label 7 takes no rank and shifts
  // nothing.
  for (auto& entry : set.blobs) colours[entry.first] = paletteByRule(rank++);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      CvLabel label = cells[y * width + x];
      if (label == 0) continue;
      cv::Vec3b colour = colours.count(label) ? colours[label] : cv::Vec3b(0, 0, 0);
      expected.at<cv::Vec3b>(y, x) = blend(pixel(src.get(), x, y), colour, alpha);
    }
  }
  // Then per blob: box, axis, cross.
  std::string report;
  // This starts only after the whole image is painted, since one blob's lines may cross another's
  // pixels and must stay visible there.
  for (auto& entry : set.blobs) {
    const CvBlob& b = *entry.second;
    report += reportText(b);
    cv::rectangle(expected, cv::Point(b.minx, b.miny), cv::Point(b.maxx, b.maxy),
                  cv::Scalar(0, 0, 255), 1, 8, 0);
    // The moments are summed from the cells by definition and not taken from cvCentralMoments, so
    // an error there can't appear on both sides.
    double u11 = 0, u20 = 0, u02 = 0;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        if (cells[y * width + x] != b.label) continue;
        double dx = x - b.centroid.x, dy = y - b.centroid.y;
        u11 += dx * dy;
        u20 += dx * dx;
        u02 += dy * dy;
      }
    }
    // Blob 2 is a row of seven with centroid (5, 3): u20 is 28 and the other sums are 0, so the
    // angle is 0, half is 3 and the line runs from (2, 3) to (8, 3).
    double angle = 0.5 * std::atan2(2 * u11, u20 - u02);
    double half = 0.5 * std::max(b.maxx - b.minx, b.maxy - b.miny);
    double c = std::cos(angle) * half, s = std::sin(angle) * half;
    cv::line(expected, cv::Point(int(b.centroid.x - c), int(b.centroid.y - s)),
             cv::Point(int(b.centroid.x + c), int(b.centroid.y + s)), cv::Scalar(0, 255, 0), 1, 8,
             0);
    // The cross comes last for each blob, so its blue covers the green of the axis where they
    // meet.
    cv::Point centre(int(b.centroid.x), int(b.centroid.y));
    cv::line(expected, centre - cv::Point(3, 0), centre + cv::Point(3, 0), cv::Scalar(255, 0, 0), 1,
             8, 0);
    cv::line(expected, centre - cv::Point(0, 3), centre + cv::Point(0, 3), cv::Scalar(255, 0, 0), 1,
             8, 0);
  }

  Capture log(std::clog), out(std::cout);
  cvRenderBlobs(labels.get(), set.blobs, src.get(), dest.get(), allFlags, alpha);
  EXPECT_TRUE(sameImage(wholeOf(dest.get()), expected));
  // With both print flags set, each stream gets the complete report of all blobs in set order.
  EXPECT_EQ(log.text(), report);
  EXPECT_EQ(out.text(), report);
  // Drawing the axes has the lasting effect that every record now carries its moments.
  for (auto& entry : set.blobs) EXPECT_TRUE(entry.second->centralMoments) << "blob " << entry.first;
}

}  // namespace

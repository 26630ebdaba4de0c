// Comparing labelling results with what the label oracle says, and records
// with records.
#ifndef HUEPILOT_BLOB_CHECKS_H
#define HUEPILOT_BLOB_CHECKS_H

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "blob.h"
#include "support/label_oracle.h"

// Every field of every record, in label order, as the oracle says.
inline void expectBlobs(const CvBlobs& blobs, const std::vector<labeltest::OracleBlob>& expected) {
  // The loop below indexes expected by position, so unequal sizes must stop here; the fatal
  // assertion returns from this helper only, and the calling test carries on.
  ASSERT_EQ(blobs.size(), expected.size());
  size_t i = 0;
  for (const auto& entry : blobs) {
    const CvBlob& blob = *entry.second;
    // Pairing is by position, not by label lookup: with expected labels 1 and 3, the second entry
    // visited is held against label 3, so expected must follow the container's iteration order.
    const labeltest::OracleBlob& e = expected[i++];
    SCOPED_TRACE("blob " + std::to_string(e.label));
    // The map key and the label stored in the record are checked separately, as either could be
    // wrong alone.
    EXPECT_EQ(entry.first, e.label);
    EXPECT_EQ(blob.label, e.label);
    EXPECT_EQ(blob.area, e.area);
    EXPECT_EQ(blob.minx, e.minx);
    EXPECT_EQ(blob.maxx, e.maxx);
    EXPECT_EQ(blob.miny, e.miny);
    EXPECT_EQ(blob.maxy, e.maxy);
    EXPECT_EQ(blob.m10, e.m10);
    EXPECT_EQ(blob.m01, e.m01);
    EXPECT_EQ(blob.m11, e.m11);
    EXPECT_EQ(blob.m20, e.m20);
    EXPECT_EQ(blob.m02, e.m02);
    // Exact equality with no tolerance, so the oracle's centroid must round identically.
    EXPECT_EQ(blob.centroid.x, e.centroidX);
    EXPECT_EQ(blob.centroid.y, e.centroidY);
    EXPECT_FALSE(blob.centralMoments);
    EXPECT_EQ(blob.parent, nullptr);
    EXPECT_EQ(blob.rank, e.rank);
  }
}

// Every field of one record as of another; the central moments too unless
// withCentralMoments is false.
inline void expectSameRecord(const CvBlob& actual, const CvBlob& expected, bool withCentralMoments = true) {
  EXPECT_EQ(actual.label, expected.label);
  EXPECT_EQ(actual.area, expected.area);
  EXPECT_EQ(actual.minx, expected.minx);
  EXPECT_EQ(actual.maxx, expected.maxx);
  EXPECT_EQ(actual.miny, expected.miny);
  EXPECT_EQ(actual.maxy, expected.maxy);
  EXPECT_EQ(actual.centroid.x, expected.centroid.x);
  EXPECT_EQ(actual.centroid.y, expected.centroid.y);
  EXPECT_EQ(actual.m10, expected.m10);
  EXPECT_EQ(actual.m01, expected.m01);
  EXPECT_EQ(actual.m11, expected.m11);
  EXPECT_EQ(actual.m20, expected.m20);
  EXPECT_EQ(actual.m02, expected.m02);
  if (withCentralMoments) {
    // The u values are compared even when both flags are false, so they must match then too.
    EXPECT_EQ(actual.centralMoments, expected.centralMoments);
    EXPECT_EQ(actual.u11, expected.u11);
    EXPECT_EQ(actual.u20, expected.u20);
    EXPECT_EQ(actual.u02, expected.u02);
  }
  // Compares the pointers themselves, not the records they point to.
  EXPECT_EQ(actual.parent, expected.parent);
  EXPECT_EQ(actual.rank, expected.rank);
}

#endif

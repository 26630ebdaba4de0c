// Comparing labelling results with what the label oracle says.
#ifndef HUEPILOT_BLOB_CHECKS_H
#define HUEPILOT_BLOB_CHECKS_H

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "blob.h"
#include "support/label_oracle.h"

// Every field of every record, in label order, as the oracle says.
inline void expectBlobs(const CvBlobs& blobs, const std::vector<labeltest::OracleBlob>& expected) {
  ASSERT_EQ(blobs.size(), expected.size());
  size_t i = 0;
  for (const auto& entry : blobs) {
    const CvBlob& blob = *entry.second;
    const labeltest::OracleBlob& e = expected[i++];
    SCOPED_TRACE("blob " + std::to_string(e.label));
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
    EXPECT_EQ(blob.centroid.x, e.centroidX);
    EXPECT_EQ(blob.centroid.y, e.centroidY);
    EXPECT_FALSE(blob.centralMoments);
    EXPECT_EQ(blob.parent, nullptr);
    EXPECT_EQ(blob.rank, e.rank);
  }
}

#endif

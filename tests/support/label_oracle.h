// A slow, plain labeller used as the oracle of the differential test. It
// works on a bare byte grid, with none of the image or blob-set machinery.
#ifndef HUEPILOT_LABEL_ORACLE_H
#define HUEPILOT_LABEL_ORACLE_H

#include <cstdint>
#include <vector>

namespace labeltest {

// One blob as labelling must leave it; also the form of the known results
// of the hand-made test masks.
struct OracleBlob {
  uint32_t label;
  uint32_t area;
  uint32_t minx, maxx, miny, maxy;
  double m10, m01, m11, m20, m02;
  double centroidX, centroidY;
  uint32_t rank;
};

struct OracleResult {
  uint32_t count = 0;
  std::vector<OracleBlob> blobs;  // ascending label
  std::vector<uint32_t> labels;      // width * height, row-major
};

// Labels the 4-connected non-zero regions of a width x height grid
// (row-major). Provisional labels are handed out in scan order, the upper
// neighbour is preferred, and two labelled neighbours are joined by rank
// with the upper neighbour's root winning a tie; each region takes the
// label of its root.
OracleResult oracleLabel(const std::vector<uint8_t>& mask, int width, int height);

// The statistics of every non-zero label of a width x height label grid
// (row-major), straight from its pixels: area, inclusive bounds, raw moments
// and centroid, in ascending label order; rank 0. The one source of
// expected blob statistics in the tests.
std::vector<OracleBlob> oracleStatistics(const std::vector<uint32_t>& labels, int width, int height);

// Component index of every pixel by flood fill (4-connected), -1 for the
// background; independent of any labelling order.
std::vector<int> floodComponents(const std::vector<uint8_t>& mask, int width, int height);

}  // namespace labeltest

#endif

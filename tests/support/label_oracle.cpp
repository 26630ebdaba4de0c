/*
 * Labels the 4-connected regions of a byte mask by union-find in two passes, and measures labelled
 * regions pixel by pixel. The first pass of oracleLabel hands out provisional labels and joins
 * those that touch; the second replaces each by its root, after which oracleStatistics measures
 * the grid and oracleLabel adds the ranks. floodComponents uses none of this, so its partition can
 * be compared with the labels, though its numbering differs.
 */
#include "support/label_oracle.h"

#include <algorithm>
#include <map>

namespace labeltest {

namespace {

// Union-find over provisional labels, by rank. Without path compression:
// compression only shortens paths, so every root and rank is the same.
struct Sets {
  std::vector<uint32_t> parent;  // parent[l] == l for a root
  std::vector<uint32_t> rank;

  uint32_t add() {
    // The size before the push is the new label's own index, so each label starts as its own root.
    parent.push_back(static_cast<uint32_t>(parent.size()));
    rank.push_back(0);
    return parent.back();
  }
  uint32_t root(uint32_t l) const {
    while (parent[l] != l) l = parent[l];
    return l;
  }
  // Joins the sets of `first` and `second`; on equal ranks the root of
  // `first` stays the root and its rank grows.
  void join(uint32_t first, uint32_t second) {
    const uint32_t a = root(first), b = root(second);
    if (a == b) return;
    // The lower root goes under the higher one, which leaves the taller tree's height unchanged;
    // only a tie makes it grow.
    if (rank[a] > rank[b]) {
      parent[b] = a;
    } else if (rank[a] < rank[b]) {
      parent[a] = b;
    } else {
      parent[b] = a;
      ++rank[a];
    }
  }
};

}  // namespace

OracleResult oracleLabel(const std::vector<uint8_t>& mask, int width, int height) {
  OracleResult result;
  std::vector<uint32_t> provisional(static_cast<size_t>(width) * height, 0);
  Sets sets;
  sets.add();  // label 0, the background, is never joined
  auto at = [width](int x, int y) { return static_cast<size_t>(y) * width + x; };

  // For the rows 1 0 1 and 1 1 1, the first row gets labels 1 and 2. The last pixel of the second
  // row has 2 above and 1 to its left, so it takes 2 and join(2, 1) puts 1 under 2: the region
  // ends as label 2, rank 1.
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (!mask[at(x, y)]) continue;
      ++result.count;
      const uint32_t up = y > 0 ? provisional[at(x, y - 1)] : 0;
      const uint32_t left = x > 0 ? provisional[at(x - 1, y)] : 0;
      uint32_t mine;
      if (up) {
        mine = up;
        if (left && left != up) sets.join(up, left);
      } else if (left) {
        mine = left;
      } else {
        mine = sets.add();
      }
      provisional[at(x, y)] = mine;
    }
  }

  result.labels.assign(provisional.size(), 0);
  // A join can come after pixels already hold the losing label, so roots are looked up only once
  // the scan is over.
  for (size_t p = 0; p < provisional.size(); ++p) {
    if (provisional[p]) result.labels[p] = sets.root(provisional[p]);
  }
  result.blobs = oracleStatistics(result.labels, width, height);
  // Each blob's label is a root by now, and a root's rank is the one that counts for its set.
  for (OracleBlob& b : result.blobs) b.rank = sets.rank[b.label];
  return result;
}

std::vector<OracleBlob> oracleStatistics(const std::vector<uint32_t>& labels, int width, int height) {
  std::map<uint32_t, OracleBlob> byLabel;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint32_t label = labels[static_cast<size_t>(y) * width + x];
      if (!label) continue;
      const uint32_t ux = static_cast<uint32_t>(x), uy = static_cast<uint32_t>(y);
      auto found = byLabel.find(label);
      if (found == byLabel.end()) {
        OracleBlob b{};
        b.label = label;
        // The bounds start at the first pixel; starting from zero would hold both minima at 0.
        b.minx = b.maxx = ux;
        b.miny = b.maxy = uy;
        found = byLabel.emplace(label, b).first;
      }
      OracleBlob& b = found->second;
      b.area += 1;
      b.minx = std::min(b.minx, ux);
      b.maxx = std::max(b.maxx, ux);
      b.miny = std::min(b.miny, uy);
      b.maxy = std::max(b.maxy, uy);
      b.m10 += ux;
      b.m01 += uy;
      // The products are formed in 32 unsigned bits before the conversion, exact for coordinates
      // up to 65535.
      b.m11 += static_cast<double>(ux * uy);
      b.m20 += static_cast<double>(ux * ux);
      b.m02 += static_cast<double>(uy * uy);
    }
  }
  std::vector<OracleBlob> blobs;
  for (auto& entry : byLabel) {
    OracleBlob& b = entry.second;
    // An entry is created together with its first pixel, so the area is at least 1.
    b.centroidX = b.m10 / static_cast<double>(b.area);
    b.centroidY = b.m01 / static_cast<double>(b.area);
    blobs.push_back(b);
  }
  return blobs;
}

std::vector<int> floodComponents(const std::vector<uint8_t>& mask, int width, int height) {
  std::vector<int> component(static_cast<size_t>(width) * height, -1);
  int next = 0;
  std::vector<std::pair<int, int>> stack;
  for (int y0 = 0; y0 < height; ++y0) {
    for (int x0 = 0; x0 < width; ++x0) {
      const size_t start = static_cast<size_t>(y0) * width + x0;
      if (!mask[start] || component[start] >= 0) continue;
      component[start] = next;
      stack.assign(1, {x0, y0});
      while (!stack.empty()) {
        const auto [x, y] = stack.back();
        stack.pop_back();
        const int dx[] = {1, -1, 0, 0}, dy[] = {0, 0, 1, -1};
        for (int k = 0; k < 4; ++k) {
          const int nx = x + dx[k], ny = y + dy[k];
          if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
          const size_t n = static_cast<size_t>(ny) * width + nx;
          if (!mask[n] || component[n] >= 0) continue;
          // Marked when pushed, not when popped, so no pixel enters the stack twice.
          component[n] = next;
          stack.push_back({nx, ny});
        }
      }
      ++next;
    }
  }
  return component;
}

}  // namespace labeltest

/*
 * Finds groups of neighbouring tags among a frame's targets and reads each as one numbered,
 * oriented code. findColourCodes picks the eligible tags, links close pairs into groups, and has
 * each group of a valid size ordered along its axis and read in both directions. Tags are passed
 * about as indices into the targets, so a code holds good only while that list keeps its order.
 * colourCodeBlob uses the same indices to merge the tags' records, which must therefore run
 * parallel to the targets.
 */
#include "targets/colour_codes.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

const double radiansToDegrees = 180.0 / CV_PI;

// The free pixels between two inclusive ranges: 0 to 4 and 8 to 10 leave 8 - 4 - 1 = 3. Touching
// or overlapping ranges give 0.
int gapBetween(int lowA, int highA, int lowB, int highB) {
  return std::max(0, std::max(lowA, lowB) - std::min(highA, highB) - 1);
}

double sizeOf(const TargetReport& t) { return 0.5 * ((t.maxx - t.minx + 1) + (t.maxy - t.miny + 1)); }

// Finds the group's representative in a union-find forest, pointing each visited entry at its
// grandparent to shorten later walks.
int rootOf(std::vector<int>& parent, int k) {
  while (parent[static_cast<std::size_t>(k)] != k) k = parent[static_cast<std::size_t>(k)] = parent[static_cast<std::size_t>(parent[static_cast<std::size_t>(k)])];
  return k;
}

// The groups of tags linked by closeness, each in the targets' order.
std::vector<std::vector<int>> closeGroups(const std::vector<TargetReport>& targets, const std::vector<int>& tags) {
  std::vector<int> parent(tags.size());
  std::iota(parent.begin(), parent.end(), 0);
  for (std::size_t a = 0; a < tags.size(); ++a) {
    for (std::size_t b = a + 1; b < tags.size(); ++b) {
      if (tagsClose(targets[static_cast<std::size_t>(tags[a])], targets[static_cast<std::size_t>(tags[b])])) {
        // Joining roots makes closeness carry over: if a is close to b and b to c, all three share
        // a group even when a and c lie far apart.
        parent[static_cast<std::size_t>(rootOf(parent, static_cast<int>(b)))] = rootOf(parent, static_cast<int>(a));
      }
    }
  }
  // One slot for each tag, but only the slots of roots fill up; the rest are erased below.
  std::vector<std::vector<int>> groups(tags.size());
  for (std::size_t k = 0; k < tags.size(); ++k) groups[static_cast<std::size_t>(rootOf(parent, static_cast<int>(k)))].push_back(tags[k]);
  groups.erase(std::remove_if(groups.begin(), groups.end(), [](const std::vector<int>& g) { return g.empty(); }),
               groups.end());
  return groups;
}

// The group's tags along the principal axis of their centres.
std::vector<int> alongAxis(const std::vector<TargetReport>& targets, std::vector<int> group) {
  double mx = 0, my = 0;
  for (const int k : group) mx += targets[static_cast<std::size_t>(k)].centroid.x, my += targets[static_cast<std::size_t>(k)].centroid.y;
  mx /= group.size(), my /= group.size();
  double sxx = 0, syy = 0, sxy = 0;
  for (const int k : group) {
    const double dx = targets[static_cast<std::size_t>(k)].centroid.x - mx, dy = targets[static_cast<std::size_t>(k)].centroid.y - my;
    sxx += dx * dx, syy += dy * dy, sxy += dx * dy;
  }
  // The direction in which the centres spread most. Tags in a level row give 0 and are sorted by
  // x; tags in a column give 90 degrees and are sorted by y.
  const double axis = 0.5 * std::atan2(2 * sxy, sxx - syy);
  const double ux = std::cos(axis), uy = std::sin(axis);
  auto along = [&](int k) {
    return targets[static_cast<std::size_t>(k)].centroid.x * ux + targets[static_cast<std::size_t>(k)].centroid.y * uy;
  };
  std::stable_sort(group.begin(), group.end(), [&](int a, int b) { return along(a) < along(b); });
  return group;
}

ColourCode readCode(const std::vector<TargetReport>& targets, const std::vector<int>& group) {
  std::vector<int> forward = alongAxis(targets, group);
  std::vector<int> backward(forward.rbegin(), forward.rend());
  auto numberOf = [&](const std::vector<int>& order) {
    std::vector<int> signatures;
    for (const int k : order) signatures.push_back(targets[static_cast<std::size_t>(k)].signature);
    return colourCodeNumber(signatures);
  };
  ColourCode code;
  const int there = numberOf(forward), back = numberOf(backward);
  // Signatures 2, 1 along the axis read 17 forward and 10 backward, so the tags are reversed and
  // the number is 10. On a tie the forward order stays.
  code.tags = back < there ? backward : forward;
  code.number = std::min(there, back);
  const CvPoint2D64f first = targets[static_cast<std::size_t>(code.tags.front())].centroid;
  const CvPoint2D64f last = targets[static_cast<std::size_t>(code.tags.back())].centroid;
  // The picture's y grows downward: counter-clockwise on screen is -y.
  code.angle = static_cast<int>(std::atan2(first.y - last.y, last.x - first.x) * radiansToDegrees);
  return code;
}

}  // namespace

int colourCodeNumber(const std::vector<int>& signatures) {
  int number = 0;
  // Each signature must fit one octal digit, 1 to 7, or it would spill into the digit before it.
  for (const int signature : signatures) number = number * 8 + signature;
  return number;
}

std::string colourCodeText(int number) {
  std::string text;
  for (; number > 0; number /= 8) text.insert(text.begin(), static_cast<char>('0' + number % 8));
  return text.empty() ? "0" : text;
}

bool tagsClose(const TargetReport& a, const TargetReport& b) {
  // The larger gap decides, so the boxes must be near both across and down. Tags of sizes 10 and
  // 20 may be at most 5 pixels apart.
  const int gap = std::max(gapBetween(a.minx, a.maxx, b.minx, b.maxx), gapBetween(a.miny, a.maxy, b.miny, b.maxy));
  return gap <= codeGapShare * std::min(sizeOf(a), sizeOf(b));
}

std::vector<ColourCode> findColourCodes(const std::vector<TargetReport>& targets, const std::vector<int>& marked) {
  std::vector<int> tags;
  for (std::size_t k = 0; k < targets.size(); ++k) {
    const TargetReport& t = targets[k];
    if (t.lost == 0 && t.code == 0 && std::find(marked.begin(), marked.end(), t.signature) != marked.end()) {
      tags.push_back(static_cast<int>(k));
    }
  }
  std::vector<ColourCode> codes;
  for (const std::vector<int>& group : closeGroups(targets, tags)) {
    const int size = static_cast<int>(group.size());
    // A group of six or more gives no code at all; it is not split into smaller ones.
    if (size >= fewestCodeTags && size <= mostCodeTags) codes.push_back(readCode(targets, group));
  }
  return codes;
}

CvBlob colourCodeBlob(const ColourCode& code, const std::vector<const CvBlob*>& records) {
  CvBlob out = CvBlob();
  // Starts at the largest unsigned value so that the first tag's box replaces it.
  out.minx = out.miny = ~0u;
  for (const int k : code.tags) {
    const CvBlob& tag = *records[static_cast<std::size_t>(k)];
    out.area += tag.area;
    out.minx = std::min(out.minx, tag.minx), out.maxx = std::max(out.maxx, tag.maxx);
    out.miny = std::min(out.miny, tag.miny), out.maxy = std::max(out.maxy, tag.maxy);
    out.m10 += tag.m10, out.m01 += tag.m01, out.m11 += tag.m11, out.m20 += tag.m20, out.m02 += tag.m02;
  }
  // Summed moments weight each tag by its area: 100 pixels centred at x = 10 and 300 at x = 20
  // give 7000 / 400 = 17.5. The code needs at least one tag with pixels.
  out.centroid.x = out.m10 / out.area;
  out.centroid.y = out.m01 / out.area;
  return out;
}

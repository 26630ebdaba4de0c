/*
 * Widens or narrows a colour window by turning each channel's inclusive bounds into a run, a start
 * and a length, and turning the resulting run back into bounds. Hue runs lie on a circle of
 * hueLevels positions, saturation and value runs on a line. Widening takes a covering run in every
 * channel, while narrowing compares what is left of each channel and changes one alone.
 */
#include "tuning/core/signature_tuning.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include <opencv2/imgproc.hpp>

namespace {

// Steps upward from one hue to the other; the second modulo is needed because the remainder is
// negative when to lies below from.
int circularDistance(int from, int to) { return ((to - from) % hueLevels + hueLevels) % hueLevels; }

void setHue(ColourWindow& w, ChannelRun run) {
  if (run.length >= hueLevels) {
    w.hMin = 0;
    w.hMax = highestHueBound;
    return;
  }
  // With 180 levels, start 170 and length 20 give end 189, so hMax becomes 9 and hueWrap is set.
  // The flag is not cleared here, so one already set stays.
  const int end = run.start + run.length - 1;
  w.hMin = static_cast<unsigned int>(run.start);
  w.hMax = static_cast<unsigned int>(end % hueLevels);
  if (end >= hueLevels) w.hueWrap = true;
}

// The shortest run holding a and b: from a's start or from b's.
ChannelRun coveringRun(ChannelRun a, ChannelRun b, bool circle) {
  if (!circle) {
    const int start = std::min(a.start, b.start);
    return {start, std::max(a.start + a.length, b.start + b.length) - start};
  }
  // For a = {170, 20} and b = {5, 10}, starting at a needs 15 + 10 = 25 levels and starting at b
  // 165 + 20 = 185, so the run goes from 170 to 14. The max keeps a whole when b ends inside it.
  const int fromA = std::max(a.length, circularDistance(a.start, b.start) + b.length);
  const int fromB = std::max(b.length, circularDistance(b.start, a.start) + a.length);
  if (fromA <= fromB) return {a.start, std::min(fromA, hueLevels)};
  return {b.start, std::min(fromB, hueLevels)};
}

// The longest run of window's positions that cut holds none of; its length
// 0 when cut holds them all.
ChannelRun longestOutside(ChannelRun window, ChannelRun cut, bool circle) {
  ChannelRun best = {window.start, 0};
  int runStart = 0, runLength = 0;
  for (int i = 0; i < window.length; ++i) {
    const int position = circle ? (window.start + i) % hueLevels : window.start + i;
    const int intoCut = circle ? circularDistance(cut.start, position) : position - cut.start;
    // On the line intoCut is negative below the cut; on the circle it never is, so the length
    // alone decides.
    const bool inCut = intoCut >= 0 && intoCut < cut.length;
    if (inCut) {
      runLength = 0;
      continue;
    }
    if (runLength == 0) runStart = position;
    if (++runLength > best.length) best = {runStart, runLength};
  }
  return best;
}

}  // namespace

ColourWindow windowAddingRegion(const ColourWindow& window, const ColourWindow& regionWindow) {
  const ChannelRun hue = hueRun(window);
  const ChannelRun saturation = lineRun(window.sMin, window.sMax);
  const ChannelRun value = lineRun(window.vMin, window.vMax);
  if (hue.length == 0 || saturation.length == 0 || value.length == 0) return regionWindow;
  ColourWindow added = window;
  added.hueWrap = window.hueWrap || regionWindow.hueWrap;
  setHue(added, coveringRun(hue, hueRun(regionWindow), true));
  const ChannelRun s = coveringRun(saturation, lineRun(regionWindow.sMin, regionWindow.sMax), false);
  const ChannelRun v = coveringRun(value, lineRun(regionWindow.vMin, regionWindow.vMax), false);
  added.sMin = static_cast<unsigned int>(s.start);
  added.sMax = static_cast<unsigned int>(s.start + s.length - 1);
  added.vMin = static_cast<unsigned int>(v.start);
  added.vMax = static_cast<unsigned int>(v.start + v.length - 1);
  return added;
}

bool windowWithoutRegion(ColourWindow& window, const ColourWindow& regionWindow) {
  const ChannelRun own[3] = {hueRun(window), lineRun(window.sMin, window.sMax), lineRun(window.vMin, window.vMax)};
  const ChannelRun cut[3] = {hueRun(regionWindow), lineRun(regionWindow.sMin, regionWindow.sMax),
                             lineRun(regionWindow.vMin, regionWindow.vMax)};
  int bestChannel = -1;
  double bestShare = 0;
  ChannelRun bestRun = {0, 0};
  for (int channel = 0; channel < 3; ++channel) {
    // An empty channel has no share to compare, and its length would be a zero divisor.
    if (own[channel].length == 0) continue;
    const ChannelRun kept = longestOutside(own[channel], cut[channel], channel == 0);
    const double share = static_cast<double>(kept.length) / own[channel].length;
    // Keeping 50 of 100 levels gives a share of 0.5; the strict comparison leaves a tie with the
    // earlier channel.
    if (kept.length > 0 && share > bestShare) {
      bestChannel = channel;
      bestShare = share;
      bestRun = kept;
    }
  }
  if (bestChannel < 0) return false;
  const unsigned int low = static_cast<unsigned int>(bestRun.start);
  const unsigned int high = static_cast<unsigned int>(bestRun.start + bestRun.length - 1);
  if (bestChannel == 0) {
    setHue(window, bestRun);
  } else if (bestChannel == 1) {
    window.sMin = low;
    window.sMax = high;
  } else {
    window.vMin = low;
    window.vMax = high;
  }
  return true;
}

#include "tuning/core/tuning.h"

#include "tuning/core/signature_tuning.h"
#include "targets/target_marks.h"
#include "drive_line/drive_command.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <opencv2/imgproc.hpp>

namespace {

// --- Hue on a circle ----------------------------------------------------

// An arc of hues from first, counter-clockwise over length + 1 levels:
// first = 170, length = 19 holds 170..179 and 0..9.
struct HueArc {
  int first;
  int length;  // last - first on the circle, 0..179
  int last() const { return (first + length) % hueLevels; }
  bool acrossZero() const { return first + length >= hueLevels; }
  // Position of hue along the arc, 0..179 (beyond length when outside).
  int position(int hue) const { return ((hue - first) % hueLevels + hueLevels) % hueLevels; }
};

// The smallest arc holding every hue with a count: the complement of the
// longest run of empty levels, taken around the circle.
HueArc smallestArc(const std::vector<int>& histogram) {
  int bestGapStart = 0, bestGapLength = 0;
  for (int start = 0; start < hueLevels; ++start) {
    if (histogram[start] != 0 || histogram[(start + hueLevels - 1) % hueLevels] == 0) continue;
    int length = 0;
    while (length < hueLevels && histogram[(start + length) % hueLevels] == 0) ++length;
    if (length > bestGapLength) {
      bestGapLength = length;
      bestGapStart = start;
    }
  }
  HueArc arc;
  if (bestGapLength == 0) {
    // Every level is used: no gap to cut the circle at, so take it whole from 0.
    arc.first = 0;
    arc.length = hueLevels - 1;
  } else {
    arc.first = (bestGapStart + bestGapLength) % hueLevels;
    arc.length = hueLevels - 1 - bestGapLength;
  }
  return arc;
}

// The value at fraction q (0..1) of sorted values, nearest rank.
int percentile(const std::vector<int>& sorted, double q) {
  if (sorted.empty()) return 0;
  const std::size_t rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(sorted.size())));
  return sorted[std::min(sorted.size() - 1, rank == 0 ? 0 : rank - 1)];
}

ChannelSummary summariseSorted(const std::vector<int>& sorted) {
  ChannelSummary s;
  s.min = sorted.front();
  s.p5 = percentile(sorted, 0.05);
  s.median = percentile(sorted, 0.5);
  s.p95 = percentile(sorted, 0.95);
  s.max = sorted.back();
  return s;
}

// --- Regions ------------------------------------------------------------

// The pixels' hues as positions along arc, their saturations and values,
// each sorted.
void sortChannels(const std::vector<cv::Vec3b>& pixels, const HueArc& arc, std::vector<int>& hue,
                  std::vector<int>& saturation, std::vector<int>& value) {
  for (const cv::Vec3b& p : pixels) {
    hue.push_back(arc.position(p[0]));
    saturation.push_back(p[1]);
    value.push_back(p[2]);
  }
  std::sort(hue.begin(), hue.end());
  std::sort(saturation.begin(), saturation.end());
  std::sort(value.begin(), value.end());
}

cv::Mat toHsv(const cv::Mat& bgrFrame) {
  cv::Mat hsv;
  cv::cvtColor(bgrFrame, hsv, cv::COLOR_BGR2HSV);
  return hsv;
}

cv::Rect clipToFrame(const cv::Mat& frame, cv::Rect region) { return region & cv::Rect(0, 0, frame.cols, frame.rows); }

std::vector<cv::Vec3b> regionPixels(const cv::Mat& hsv, cv::Rect region) {
  std::vector<cv::Vec3b> pixels;
  pixels.reserve(static_cast<std::size_t>(region.area()));
  for (int y = region.y; y < region.y + region.height; ++y) {
    for (int x = region.x; x < region.x + region.width; ++x) pixels.push_back(hsv.at<cv::Vec3b>(y, x));
  }
  return pixels;
}

std::vector<int> hueHistogram(const std::vector<cv::Vec3b>& pixels) {
  std::vector<int> histogram(hueLevels, 0);
  for (const cv::Vec3b& p : pixels) ++histogram[p[0] % hueLevels];
  return histogram;
}

// --- Window suggestion --------------------------------------------------

// The levels around the highest point of a histogram, smoothed over
// 2 * spread + 1 levels, for as long as the smoothed counts stay above a
// small share of that height; on a circle of levels when circular.
// Returns the first level and the number of further levels.
std::pair<int, int> peakInterval(const std::vector<int>& histogram, int spread, bool circular) {
  const int n = static_cast<int>(histogram.size());
  std::vector<int> smooth(n, 0);
  for (int h = 0; h < n; ++h) {
    for (int d = -spread; d <= spread; ++d) {
      const int at = circular ? (h + d + n) % n : h + d;
      if (at >= 0 && at < n) smooth[h] += histogram[at];
    }
  }
  const int peak = static_cast<int>(std::max_element(smooth.begin(), smooth.end()) - smooth.begin());
  const int floor = std::max(1, smooth[peak] / 50);
  int below = 0, above = 0;
  for (;;) {
    const int next = peak - below - 1;
    if (below + above >= n - 1 || (!circular && next < 0) || smooth[(next + n) % n] < floor) break;
    ++below;
  }
  for (;;) {
    const int next = peak + above + 1;
    if (below + above >= n - 1 || (!circular && next >= n) || smooth[next % n] < floor) break;
    ++above;
  }
  return std::make_pair((peak - below + n) % n, below + above);
}

// The pixels of the main peak of the region's hues, then of their
// saturations, then of their values: the target, without the background a
// loosely drawn rectangle takes in along with it. Each pixel's hue counts in
// proportion to its saturation, since the hue of a grey means nothing; a
// region of greys alone falls back to plain counts.
std::vector<cv::Vec3b> dominantCluster(const std::vector<cv::Vec3b>& pixels) {
  std::vector<int> weighted(hueLevels, 0);
  bool anyColour = false;
  for (const cv::Vec3b& p : pixels) {
    weighted[p[0] % hueLevels] += p[1];
    anyColour = anyColour || p[1] > 0;
  }
  const std::pair<int, int> hue = peakInterval(anyColour ? weighted : hueHistogram(pixels), 2, true);
  HueArc arc;
  arc.first = hue.first;
  arc.length = hue.second;
  std::vector<cv::Vec3b> cluster;
  for (const cv::Vec3b& p : pixels) {
    if (arc.position(p[0]) <= arc.length) cluster.push_back(p);
  }
  for (int channel = 1; channel <= 2; ++channel) {
    std::vector<int> histogram(256, 0);
    for (const cv::Vec3b& p : cluster) ++histogram[p[channel]];
    const std::pair<int, int> levels = peakInterval(histogram, 4, false);
    std::vector<cv::Vec3b> kept;
    for (const cv::Vec3b& p : cluster) {
      if (p[channel] >= levels.first && p[channel] <= levels.first + levels.second) kept.push_back(p);
    }
    cluster.swap(kept);
  }
  return cluster;
}

HueArc clusterArc(const std::vector<cv::Vec3b>& cluster) { return smallestArc(hueHistogram(cluster)); }

// A window as a hue arc and saturation and value ranges, all inclusive.
struct HsvBox {
  HueArc hue;
  int sMin, sMax, vMin, vMax;
  bool holds(const cv::Vec3b& p) const {
    return hue.position(p[0]) <= hue.length && p[1] >= sMin && p[1] <= sMax && p[2] >= vMin && p[2] <= vMax;
  }
};

ColourWindow toWindow(const HsvBox& box) {
  ColourWindow w;
  w.hMin = static_cast<unsigned int>(box.hue.first);
  w.hMax = static_cast<unsigned int>(box.hue.last());
  w.sMin = static_cast<unsigned int>(box.sMin);
  w.sMax = static_cast<unsigned int>(box.sMax);
  w.vMin = static_cast<unsigned int>(box.vMin);
  w.vMax = static_cast<unsigned int>(box.vMax);
  return w;
}

// The share of the cluster left out at each end of each channel by the core
// window: outliers of the target, which the growth below takes back in when
// the rest of the picture allows.
const double coreTrim = 0.01;

// The box holding the cluster's hues along arc and its saturations and
// values, less coreTrim at each end.
HsvBox coreBox(const std::vector<cv::Vec3b>& cluster, const HueArc& arc) {
  std::vector<int> hue, saturation, value;
  sortChannels(cluster, arc, hue, saturation, value);
  HsvBox box;
  const int low = percentile(hue, coreTrim), high = percentile(hue, 1.0 - coreTrim);
  box.hue.first = (arc.first + low) % hueLevels;
  box.hue.length = high - low;
  box.sMin = percentile(saturation, coreTrim);
  box.sMax = percentile(saturation, 1.0 - coreTrim);
  box.vMin = percentile(value, coreTrim);
  box.vMax = percentile(value, 1.0 - coreTrim);
  return box;
}

// The target where it extends past the region: the pixels the core window
// selects that are joined to the region (closed over small gaps, such as the
// outliers the core leaves out), with the region itself. A rectangle drawn
// inside a large target leaves most of it outside; those pixels are the
// target, not the rest of the picture a window must keep out.
cv::Mat targetExtent(const cv::Mat& hsv, const HsvBox& core, cv::Rect region) {
  cv::Mat selected(hsv.size(), CV_8UC1);
  for (int y = 0; y < hsv.rows; ++y) {
    for (int x = 0; x < hsv.cols; ++x) selected.at<uchar>(y, x) = core.holds(hsv.at<cv::Vec3b>(y, x)) ? 255 : 0;
  }
  selected(region).setTo(255);
  cv::morphologyEx(selected, selected, cv::MORPH_CLOSE, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(5, 5)));
  cv::Mat labels;
  cv::connectedComponents(selected, labels, 8, CV_32S);
  // The region is one block of foreground, so it lies in one component.
  const int joined = labels.at<int>(region.y, region.x);
  return labels == joined;
}

// The frame's pixels outside the target, bucketed by hue: widening a hue
// bound looks at one bucket, widening a saturation or value bound at the
// buckets of the window's hues only.
struct OutsidePixels {
  std::vector<std::vector<cv::Vec3b>> byHue;
  int count = 0;
  OutsidePixels(const cv::Mat& hsv, const cv::Mat& target) : byHue(hueLevels) {
    for (int y = 0; y < hsv.rows; ++y) {
      for (int x = 0; x < hsv.cols; ++x) {
        if (target.at<uchar>(y, x)) continue;
        const cv::Vec3b p = hsv.at<cv::Vec3b>(y, x);
        byHue[p[0] % hueLevels].push_back(p);
        ++count;
      }
    }
  }
};

// The pixels outside the region that wider holds and box does not: those of
// hue level onlyHue when a hue step adds that level alone (-1 otherwise).
int newlyHeld(const HsvBox& box, const HsvBox& wider, const OutsidePixels& outside, int onlyHue) {
  int n = 0;
  for (int k = 0; k <= wider.hue.length; ++k) {
    const int hue = onlyHue >= 0 ? onlyHue : (wider.hue.first + k) % hueLevels;
    for (const cv::Vec3b& p : outside.byHue[hue]) n += wider.holds(p) && !box.holds(p) ? 1 : 0;
    if (onlyHue >= 0) break;
  }
  return n;
}

// How far each bound may move out from the core window, in levels: a margin
// for the light changing between the picture and the run.
const int hueMargin = 10;
const int levelMargin = 64;
// Growth stops at a bound whose next level lets through more than
// stepShare of the pixels outside the target, and everywhere once all the
// growth together has let through totalShare of them.
const double stepShare = 0.0002;
const double totalShare = 0.005;

// Widens the core window one level at a time on each bound in turn, while
// the rest of the picture stays out. Hue grows down from first and up from
// last only where allowed (a plain window stops at 0 and at 179).
HsvBox grow(HsvBox box, const OutsidePixels& outside, bool hueDown, bool hueUp) {
  const int stepLimit = static_cast<int>(stepShare * outside.count);
  const int totalLimit = static_cast<int>(totalShare * outside.count);
  enum { hueLow, hueHigh, satLow, satHigh, valLow, valHigh, boundCount };
  const int margin[boundCount] = {hueMargin, hueMargin, levelMargin, levelMargin, levelMargin, levelMargin};
  int moved[boundCount] = {0, 0, 0, 0, 0, 0};
  bool active[boundCount] = {hueDown, hueUp, true, true, true, true};
  int admitted = 0;
  for (bool any = true; any;) {
    any = false;
    for (int b = 0; b < boundCount; ++b) {
      if (!active[b]) continue;
      HsvBox wider = box;
      bool possible = moved[b] < margin[b];
      int onlyHue = -1;  // the one hue level a hue step adds
      switch (b) {
        case hueLow:
          possible = possible && box.hue.length < hueLevels - 1 && (hueUp || box.hue.first > 0);
          wider.hue.first = (box.hue.first + hueLevels - 1) % hueLevels;
          ++wider.hue.length;
          onlyHue = wider.hue.first;
          break;
        case hueHigh:
          possible = possible && box.hue.length < hueLevels - 1 && (hueDown || box.hue.last() < hueLevels - 1);
          ++wider.hue.length;
          onlyHue = wider.hue.last();
          break;
        case satLow:
          possible = possible && box.sMin > 0;
          --wider.sMin;
          break;
        case satHigh:
          possible = possible && box.sMax < 255;
          ++wider.sMax;
          break;
        case valLow:
          possible = possible && box.vMin > 0;
          --wider.vMin;
          break;
        case valHigh:
          possible = possible && box.vMax < 255;
          ++wider.vMax;
          break;
      }
      const int extra = possible ? newlyHeld(box, wider, outside, onlyHue) : 0;
      if (!possible || extra > stepLimit || admitted + extra > totalLimit) {
        active[b] = false;
        continue;
      }
      admitted += extra;
      ++moved[b];
      box = wider;
      any = true;
    }
  }
  return box;
}

}  // namespace

PixelColour pixelColour(const cv::Mat& bgrFrame, cv::Point at) {
  PixelColour colour;
  colour.bgr = bgrFrame.at<cv::Vec3b>(at);
  // Converted as a one-pixel image, so the result is the converter's own.
  const cv::Mat one(1, 1, CV_8UC3, cv::Scalar(colour.bgr[0], colour.bgr[1], colour.bgr[2]));
  colour.hsv = toHsv(one).at<cv::Vec3b>(0, 0);
  return colour;
}

RegionSummary summariseRegion(const cv::Mat& bgrFrame, cv::Rect region) {
  RegionSummary summary = RegionSummary();
  region = clipToFrame(bgrFrame, region);
  if (region.area() <= 0) return summary;
  const std::vector<cv::Vec3b> pixels =
      regionPixels(toHsv(bgrFrame(region)), cv::Rect(0, 0, region.width, region.height));
  summary.pixels = static_cast<int>(pixels.size());

  const HueArc arc = smallestArc(hueHistogram(pixels));
  summary.hueAcrossZero = arc.acrossZero();
  std::vector<int> hue, saturation, value;
  sortChannels(pixels, arc, hue, saturation, value);
  ChannelSummary h = summariseSorted(hue);
  for (int* v : {&h.min, &h.p5, &h.median, &h.p95, &h.max}) *v = (*v + arc.first) % hueLevels;
  summary.hue = h;
  summary.saturation = summariseSorted(saturation);
  summary.value = summariseSorted(value);
  return summary;
}

bool hueMeansNothing(const RegionSummary& summary) {
  return summary.pixels > 0 && summary.saturation.median < lowestMeaningfulSaturation;
}

std::vector<ColourWindow> suggestWindows(const cv::Mat& bgrFrame, cv::Rect region) {
  std::vector<ColourWindow> windows;
  region = clipToFrame(bgrFrame, region);
  if (region.area() <= 0) return windows;
  const cv::Mat hsv = toHsv(bgrFrame);
  const std::vector<cv::Vec3b> pixels = regionPixels(hsv, region);
  const std::vector<cv::Vec3b> cluster = dominantCluster(pixels);
  const HueArc arc = clusterArc(cluster);
  const OutsidePixels outside(hsv, targetExtent(hsv, coreBox(cluster, arc), region));

  if (!arc.acrossZero()) {
    const HsvBox core = coreBox(cluster, arc);
    HsvBox grown = grow(core, outside, true, true);
    // Hues at one end of the scale (the grey's 0) may grow round 0/180: a
    // plain window so reversed would select nothing. It grows away from
    // the end instead.
    if (grown.hue.acrossZero()) {
      const bool nearZero = core.hue.first < hueLevels / 2;
      grown = grow(core, outside, !nearZero, nearZero);
    }
    windows.push_back(toWindow(grown));
    return windows;
  }
  // Hues on both sides of 0/180: a plain window holds one side only, the one
  // with more of the region's pixels; the wrapped window holds both.
  int high = 0;
  for (const cv::Vec3b& p : cluster) high += p[0] >= arc.first ? 1 : 0;
  const bool highSide = 2 * high >= static_cast<int>(cluster.size());
  HsvBox side = coreBox(cluster, arc);
  if (highSide) {
    side.hue.length = hueLevels - 1 - side.hue.first;
  } else {
    side.hue.length = side.hue.last();
    side.hue.first = 0;
  }
  windows.push_back(toWindow(grow(side, outside, highSide, !highSide)));
  ColourWindow wrapped = toWindow(grow(coreBox(cluster, arc), outside, true, true));
  wrapped.hueWrap = true;
  windows.push_back(wrapped);
  return windows;
}

WindowFit measureWindow(const cv::Mat& bgrFrame, const ColourWindow& w, cv::Rect region) {
  WindowFit fit = WindowFit();
  region = clipToFrame(bgrFrame, region);
  // The mask huepilot thresholds, before its smoothing.
  cv::Mat selected;
  colourWindowMask(toHsv(bgrFrame), w, selected);
  const long long inRegion = region.area() > 0 ? cv::countNonZero(selected(region)) : 0;
  const long long inRest = cv::countNonZero(selected) - inRegion;
  const long long regionPixels = region.area();
  const long long restPixels = static_cast<long long>(selected.total()) - regionPixels;
  fit.regionShare = regionPixels > 0 ? static_cast<double>(inRegion) / regionPixels : 0.0;
  fit.restShare = restPixels > 0 ? static_cast<double>(inRest) / restPixels : 0.0;
  return fit;
}

std::string huepilotCommandLine(const ColourWindow& w) { return huepilotCommandLine(w, cv::Rect()); }

std::string huepilotCommandLine(const ColourWindow& window, const cv::Rect& region) {
  TrackingSettings settings;
  settings.window = window;
  settings.region = region;
  return "huepilot " + trackingArguments(settings) + " 0";
}

std::string signatureArguments(const std::vector<ColourWindow>& signatures) {
  std::string text;
  for (const ColourWindow& window : signatures) text += " --signature " + colourWindowWithCommas(window);
  return text;
}

std::string huepilotCommandLine(const ColourWindow& window, const cv::Rect& region,
                                const std::vector<ColourWindow>& moreSignatures) {
  TrackingSettings settings;
  settings.window = window;
  settings.region = region;
  return "huepilot" + signatureArguments(moreSignatures) + " " + trackingArguments(settings) + " 0";
}

TuningResult tuneFrame(FramePipeline& pipeline, const cv::Mat& frame) {
  return tuneFrame(pipeline, frame, defaultReferencePoint);
}

TuningResult tuneFrame(FramePipeline& pipeline, const cv::Mat& frame, CvPoint2D64f reference) {
  const FrameDecision decision = decideFrame(pipeline, frame, reference);
  return tuningResultOf(pipeline, decision, reference);
}

TuningResult tuningResultOf(const FramePipeline& pipeline, const FrameDecision& decision, CvPoint2D64f reference) {
  TuningResult result = TuningResult();
  result.reference = reference;
  result.decision = decision;
  result.blobCount = static_cast<int>(pipeline.blobs.size());
  char command[driveCommandSize];
  const std::size_t length = formatDriveCommand(command, result.decision.steering.left, result.decision.steering.right);
  result.command = driveCommandText(command, length);
  return result;
}

namespace {

const cv::Scalar referenceColour(255, 0, 255);  // magenta
const cv::Scalar deadZoneColour(255, 255, 0);   // cyan
const cv::Scalar bearingColour(0, 255, 255);    // yellow
const cv::Scalar chosenColour(255, 255, 255);   // white
const double degreesToRadians = 3.14159265358979323846 / 180.0;

// The pixel nearest to (x, y), for drawing: a point given far outside the
// frame is brought to within a million pixels, where the drawing's integer
// coordinates still hold it and it is off the frame all the same.
cv::Point nearestPixel(double x, double y) {
  const double limit = 1e6;
  return cv::Point(static_cast<int>(std::lround(std::max(-limit, std::min(limit, x)))),
                   static_cast<int>(std::lround(std::max(-limit, std::min(limit, y)))));
}

// The point at distance length from reference on bearing degrees (0 right,
// 90 below, as the steering law measures).
cv::Point onBearing(CvPoint2D64f reference, double degrees, double length) {
  return nearestPixel(reference.x + length * std::cos(degrees * degreesToRadians),
                      reference.y + length * std::sin(degrees * degreesToRadians));
}

}  // namespace

void drawTuningOverlay(cv::Mat& overlay, const TuningResult& result) {
  const cv::Point reference = nearestPixel(result.reference.x, result.reference.y);
  // Long enough to leave any frame from any point; the drawing clips it.
  const double rayLength = 2.0 * (overlay.cols + overlay.rows) + std::abs(reference.x) + std::abs(reference.y);
  const CvPoint2D64f from = cvPoint2D64f(reference.x, reference.y);
  for (int edge : {deadZoneLowDegrees, deadZoneHighDegrees}) {
    cv::line(overlay, reference, onBearing(from, edge, rayLength), deadZoneColour, 1, cv::LINE_8);
  }
  // Named between the rays, a little way left of the reference point.
  cv::putText(overlay, "dead zone", reference + cv::Point(-150, 4), cv::FONT_HERSHEY_SIMPLEX, 0.4, deadZoneColour,
              1, cv::LINE_AA);
  const CvBlob* chosen = result.decision.chosen;
  if (chosen != NULL) {
    const CvBlob& blob = *chosen;
    cv::line(overlay, reference, nearestPixel(blob.centroid.x, blob.centroid.y), bearingColour, 1, cv::LINE_8);
    // Just outside the box the rendering draws, so both stay visible.
    cv::rectangle(overlay, cv::Point(static_cast<int>(blob.minx) - 2, static_cast<int>(blob.miny) - 2),
                  cv::Point(static_cast<int>(blob.maxx) + 2, static_cast<int>(blob.maxy) + 2), chosenColour, 2,
                  cv::LINE_8);
  }
  if (!result.signatureWindows.empty()) drawTargetMarks(overlay, result.targets, result.signatureWindows);
  cv::circle(overlay, reference, 5, referenceColour, 2, cv::LINE_8);
  cv::drawMarker(overlay, reference, referenceColour, cv::MARKER_CROSS, 20, 1, cv::LINE_8);

  std::string text = result.command;
  if (chosen != NULL) {
    char bearing[32];
    std::snprintf(bearing, sizeof bearing, "bearing %.1f  ", result.decision.steering.bearing);
    text = bearing + text;
  } else {
    text = "no blob  " + text;
  }
  const cv::Point origin(8, 22);
  int baseline = 0;
  const cv::Size size = cv::getTextSize(text, cv::FONT_HERSHEY_SIMPLEX, 0.6, 2, &baseline);
  cv::rectangle(overlay, origin + cv::Point(-4, baseline + 2), origin + cv::Point(size.width + 4, -size.height - 4),
                cv::Scalar(0, 0, 0), cv::FILLED);
  cv::putText(overlay, text, origin, cv::FONT_HERSHEY_SIMPLEX, 0.6, chosenColour, 2, cv::LINE_AA);
}

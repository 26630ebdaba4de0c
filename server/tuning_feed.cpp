/*
 * Writes tracking settings as command-line options, naming only those that differ from the
 * defaults.
 */
#include "server/tuning_feed.h"

#include <cstdio>

std::string trackerOptions(const TrackingSettings& tracking) {
  std::string text;
  if (tracking.minArea != defaultMinBlobArea) text += " --min-area " + std::to_string(tracking.minArea);
  if (tracking.maxArea != defaultMaxBlobArea) text += " --max-area " + std::to_string(tracking.maxArea);
  const CvPoint2D64f point = tracking.referencePoint;
  if (tracking.referenceKind == referenceFrameCentre) {
    text += " --ref center";
  } else if (point.x != defaultReferencePoint.x || point.y != defaultReferencePoint.y) {
    char option[64];
    std::snprintf(option, sizeof option, " --ref %g,%g", point.x, point.y);
    text += option;
  }
  // Each option brings a leading space, and the first is dropped; substr(1) on an empty text would
  // throw.
  return text.empty() ? text : text.substr(1);
}

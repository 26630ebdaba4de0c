/*
 * Picks the target a frame's landing message is about and turns its pixel position and box into
 * radians. The choice comes first and may be NULL, which the caller must check before
 * landingTargetOf takes the target by reference.
 */
#include "outputs/mavlink/landing_target.h"

#include <cmath>

#include "track/steering.h"

namespace {

const double degreesToRadians = 3.14159265358979323846 / 180.0;

// With 640 pixels and 60 degrees, an offset of 320 gives 30 degrees, but 160 gives about 16.1, not
// 15: the tangent grows linearly across the image, not the angle.
float offsetAngle(double offset, int extent, double fovDegrees) {
  return static_cast<float>(std::atan(offset / (extent / 2.0) * std::tan(fovDegrees * degreesToRadians / 2)));
}

}  // namespace

const TargetReport* landingTargetChoice(const std::vector<TargetReport>& targets, long steerId) {
  const TargetReport* largest = nullptr;
  for (const TargetReport& target : targets) {
    if (target.lost > 0) continue;  // a track missed in this frame: only its last box
    if (target.id == steerId) return &target;
    // Of equal areas the first in the list stays.
    if (largest == nullptr || target.area > largest->area) largest = &target;
  }
  return largest;
}

LandingTarget landingTargetOf(const TargetReport& target, const CameraView& view, std::uint64_t timeMicros) {
  const CvPoint2D64f centre = frameCentre(view.frameSize.width, view.frameSize.height);
  LandingTarget landing;
  landing.timeMicros = timeMicros;
  landing.targetNumber = static_cast<std::uint8_t>(static_cast<unsigned long>(target.id) & 0xFF);
  landing.angleX = offsetAngle(target.centroid.x - centre.x, view.frameSize.width, view.horizontalFovDegrees);
  landing.angleY = offsetAngle(target.centroid.y - centre.y, view.frameSize.height, view.verticalFovDegrees);
  // The box is inclusive, hence the + 1: columns 100 to 163 are 64 pixels, a tenth of 640.
  landing.sizeX = static_cast<float>((target.maxx - target.minx + 1) / double(view.frameSize.width) *
                                     view.horizontalFovDegrees * degreesToRadians);
  landing.sizeY = static_cast<float>((target.maxy - target.miny + 1) / double(view.frameSize.height) *
                                     view.verticalFovDegrees * degreesToRadians);
  return landing;
}

std::uint64_t frameTimeMicros(const FrameOutcome& outcome) {
  const double seconds = std::isfinite(outcome.captureTime) ? outcome.captureTime : outcome.startTime;
  // A time of zero or below becomes 0, since a negative one would wrap to a huge unsigned number.
  return seconds > 0 ? static_cast<std::uint64_t>(std::llround(seconds * 1e6)) : 0;
}

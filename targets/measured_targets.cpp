/*
 * Turns target reports into geometry through one camera model. targetMeasure fixes the camera and
 * settings up front; measureTargets then writes results into the reports in place, while
 * rangeOfTargetId works its range out afresh and leaves the reports untouched, so neither needs
 * the other to have run.
 */
#include "targets/measured_targets.h"

#include "track/frame_pipeline.h"

static_assert(medianSize == grownByMedianSize && gaussianSize == grownByGaussianSize,
              "the geometry's smoothing growth is derived for the road's two filters");

TargetMeasure targetMeasure(const GeometrySettings& settings, cv::Size frameSize, double hfovDegrees,
                            double vfovDegrees) {
  TargetMeasure measure;
  measure.on = geometryGiven(settings);
  measure.settings = settings;
  // A calibrated camera is taken as given; frameSize and both fields of view then have no effect.
  measure.camera = settings.camera.calibrated ? settings.camera
                                              : uncalibratedCamera(frameSize, hfovDegrees, vfovDegrees);
  return measure;
}

TargetGeometry measureTarget(const TargetMeasure& measure, const TargetReport& target) {
  TargetPixels pixels;
  pixels.centroid = cv::Point2d(target.centroid.x, target.centroid.y);
  pixels.minx = target.minx, pixels.miny = target.miny, pixels.maxx = target.maxx, pixels.maxy = target.maxy;
  pixels.area = target.area;
  return targetGeometry(measure.camera, measure.settings, pixels);
}

void measureTargets(const TargetMeasure& measure, std::vector<TargetReport>& targets) {
  if (!measure.on) return;
  for (TargetReport& target : targets) {
    // A skipped report keeps whatever geometry and measured flag it came with.
    if (target.lost > 0) continue;
    target.geometry = measureTarget(measure, target);
    target.measured = true;
  }
}

// Unlike measureTargets, this does not consult measure.on.
double rangeOfTargetId(const TargetMeasure& measure, const std::vector<TargetReport>& targets, long id) {
  for (const TargetReport& target : targets) {
    if (target.id != id || target.lost > 0) continue;
    const TargetGeometry geometry = measureTarget(measure, target);
    return geometry.hasRange ? geometry.range : 0;
  }
  return 0;
}

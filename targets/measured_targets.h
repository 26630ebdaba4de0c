// Every target of a frame measured through the camera: its direction, and
// with the geometry options its range, position and ground.
#ifndef HUEPILOT_MEASURED_TARGETS_H
#define HUEPILOT_MEASURED_TARGETS_H

#include <vector>

#include <opencv2/core.hpp>

#include "geometry/target_geometry.h"
#include "targets/target_report.h"

// The camera the targets are measured with, once the frames' size is known:
// the calibration's, or the estimate from the fields of view for frames of
// size. On for a geometry option only.
struct TargetMeasure {
  bool on = false;
  CameraModel camera;
  GeometrySettings settings;
};

TargetMeasure targetMeasure(const GeometrySettings& settings, cv::Size frameSize, double hfovDegrees,
                            double vfovDegrees);

// The geometry of one target from its box, centroid and area.
TargetGeometry measureTarget(const TargetMeasure& measure, const TargetReport& target);

// Every target seen in the frame measured (tracks missed in this frame
// keep only their last box, and go unmeasured); nothing when measure is off.
void measureTargets(const TargetMeasure& measure, std::vector<TargetReport>& targets);

// The range of the target of id among targets, measured now; 0 when it is
// not there or has none.
double rangeOfTargetId(const TargetMeasure& measure, const std::vector<TargetReport>& targets, long id);

#endif

#include "geometry/target_geometry.h"

#include "track/frame_pipeline.h"

static_assert(medianSize == 7 && gaussianSize == 9, "smoothingGrowthPerSide is derived for these two filters");

namespace {

const double radiansPerDegree = 3.14159265358979323846 / 180.0;

}  // namespace

bool geometryGiven(const GeometrySettings& settings) {
  return !settings.calibrationFile.empty() || settings.targetSize > 0 || std::isfinite(settings.cameraHeight);
}

double rangeOfTarget(const CameraModel& camera, const TargetPixels& target, cv::Point3d ray, double size) {
  // The box's outer edges in continuous pixels (pixel i covers i - 0.5 to
  // i + 0.5), moved in by the growth, on the box's middle row.
  const double left = target.minx - 0.5 + smoothingGrowthPerSide;
  const double right = target.maxx + 0.5 - smoothingGrowthPerSide;
  if (right <= left) return 0;
  const double row = (target.miny + target.maxy) / 2.0;
  // The edges' rays lie on the silhouette's cone: each is its half-angle
  // from the centre's ray; their mean evens out a centroid off the middle.
  const double halfAngle =
      (angleBetween(ray, pixelRay(camera, cv::Point2d(left, row))) +
       angleBetween(ray, pixelRay(camera, cv::Point2d(right, row)))) / 2;
  if (halfAngle <= 0) return 0;
  return size / 2 / std::sin(halfAngle);
}

bool groundOfRay(cv::Point3d ray, double height, double pitchDegrees, double targetHeight, double& forward,
                 double& right) {
  // The camera frame turned pitch below the horizontal: its z axis points
  // forward and down, its y axis down and back.
  const double c = std::cos(pitchDegrees * radiansPerDegree), s = std::sin(pitchDegrees * radiansPerDegree);
  const double ahead = ray.z * c - ray.y * s;
  const double up = -ray.z * s - ray.y * c;
  const double climb = targetHeight - height;
  if (up == 0 || climb / up <= 0) return false;
  const double along = climb / up;
  forward = along * ahead;
  right = along * ray.x;
  return true;
}

TargetGeometry targetGeometry(const CameraModel& camera, const GeometrySettings& settings,
                              const TargetPixels& target) {
  TargetGeometry geometry;
  geometry.ray = pixelRay(camera, target.centroid);
  geometry.direction = directionOf(geometry.ray);
  if (settings.targetSize > 0) {
    geometry.range = rangeOfTarget(camera, target, geometry.ray, settings.targetSize);
    geometry.hasRange = geometry.range > 0;
    if (geometry.hasRange) geometry.position = geometry.ray * geometry.range;
  }
  if (std::isfinite(settings.cameraHeight)) {
    geometry.hasGround = groundOfRay(geometry.ray, settings.cameraHeight, settings.cameraPitch,
                                     settings.targetHeight, geometry.groundForward, geometry.groundRight);
  }
  return geometry;
}

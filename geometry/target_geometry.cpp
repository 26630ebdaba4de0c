#include "geometry/target_geometry.h"

#include "track/frame_pipeline.h"

static_assert(medianSize == 7 && gaussianSize == 9, "smoothingGrowthPerSide is derived for these two filters");

namespace {

const double pi = 3.14159265358979323846;

// The smoothing's growth of a round blob's outline, pixels (see
// smoothingGrowth).
const double outlineReach = 4.39;
const double medianRounding = 6.39;

const double radiansPerDegree = pi / 180.0;

}  // namespace

bool geometryGiven(const GeometrySettings& settings) {
  return !settings.calibrationFile.empty() || settings.targetSize > 0 || std::isfinite(settings.cameraHeight);
}

double smoothingGrowth(double diameter) { return outlineReach - medianRounding / diameter; }

namespace {

// Rays sampled round a cone to draw its outline through the lens (the
// polygon's area falls short of the curve's by 0.16 %), and the fitting
// steps: each scales the cone by the ratio of the areas; a few bring it
// within a thousandth.
const int coneSamples = 64;
const int fittingSteps = 10;

struct Outline {
  double area = 0;       // pixels
  double perimeter = 0;  // pixels
};

// The outline, through the lens, of the cone of half-angle about axis;
// empty when part of it lies behind the camera.
Outline coneOutline(const CameraModel& camera, cv::Point3d axis, double halfAngle) {
  const cv::Point3d helper = std::abs(axis.x) < 0.9 ? cv::Point3d(1, 0, 0) : cv::Point3d(0, 1, 0);
  const cv::Point3d u = axis.cross(helper) / cv::norm(axis.cross(helper));
  const cv::Point3d v = axis.cross(u);
  Outline outline;
  cv::Point2d first, last;
  for (int k = 0; k <= coneSamples; ++k) {
    const double turn = 2 * 3.14159265358979323846 * k / coneSamples;
    const cv::Point3d ray =
        axis * std::cos(halfAngle) + (u * std::cos(turn) + v * std::sin(turn)) * std::sin(halfAngle);
    if (ray.z <= 0) return Outline();
    const cv::Point2d p = distortedPixel(camera, cv::Point2d(ray.x / ray.z, ray.y / ray.z));
    if (k > 0) {
      outline.area += (last.x * p.y - p.x * last.y) / 2;
      outline.perimeter += cv::norm(p - last);
    }
    last = p;
  }
  outline.area = std::abs(outline.area);
  return outline;
}

}  // namespace

double rangeOfTarget(const CameraModel& camera, const TargetPixels& target, cv::Point3d ray, double size) {
  // A ball's silhouette is the cone of half-angle asin(radius / range)
  // about the ray to its centre. Its blob is the silhouette grown by the
  // smoothing: by Steiner's formula, area + perimeter x growth + pi x
  // growth^2 pixels. The half-angle whose cone, through the lens, grows to
  // the blob's area is found by steps from the pinhole's guess; the area,
  // a sum over every pixel of the blob, measures the size to a tenth of a
  // pixel where the box's edges are whole pixels.
  if (target.area <= 0) return 0;
  const double focal = (camera.fx + camera.fy) / 2;
  const double guessRadius = std::sqrt(target.area / pi) - smoothingGrowth(2 * std::sqrt(target.area / pi));
  if (!(guessRadius > 0)) return 0;
  double tangent = guessRadius / focal;
  for (int step = 0; step < fittingSteps; ++step) {
    const Outline outline = coneOutline(camera, ray, std::atan(tangent));
    if (!(outline.area > 0)) return 0;
    const double growth = smoothingGrowth(2 * std::sqrt(outline.area / pi));
    const double silhouette = target.area - outline.perimeter * growth - pi * growth * growth;
    if (!(silhouette > 0)) return 0;
    tangent *= std::sqrt(silhouette / outline.area);
    if (!(tangent > 0 && tangent < 10)) return 0;
  }
  return size / 2 / std::sin(std::atan(tangent));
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
  // A blob the picture's edge cuts is smaller than the target: no range.
  const bool whole = target.minx > 0 && target.miny > 0 && target.maxx < camera.imageSize.width - 1 &&
                     target.maxy < camera.imageSize.height - 1;
  if (settings.targetSize > 0 && whole) {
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

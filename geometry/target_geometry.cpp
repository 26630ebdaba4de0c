#include "geometry/target_geometry.h"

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

// Rays sampled round a cone to draw its outline through the lens, and the
// most fitting steps: each scales the cone by the root of the ratio of the
// areas (a small cone's area goes as its size squared), and two or three
// bring it within a millionth, where they stop.
const int coneSamples = 16;
const int mostFittingSteps = 8;
const double fittingTolerance = 1e-6;
// A polygon of n corners on a circle falls short of the circle's area by
// the factor sin(2 pi / n) / (2 pi / n); the outline's is corrected by it
// (the lens bends the circle little between two samples).
const double polygonAreaShare = std::sin(2 * pi / coneSamples) / (2 * pi / coneSamples);

// The samples' turns round the circle, as cosine and sine.
struct CircleSamples {
  double cosine[coneSamples], sine[coneSamples];
  CircleSamples() {
    for (int k = 0; k < coneSamples; ++k) {
      cosine[k] = std::cos(2 * pi * k / coneSamples);
      sine[k] = std::sin(2 * pi * k / coneSamples);
    }
  }
};
const CircleSamples circle;

// The pixels inside the outline, through the lens, of the cone of
// half-angle atan(tangent) about axis; NaN when part of it lies behind the
// camera.
double coneArea(const CameraModel& camera, cv::Point3d axis, double tangent) {
  const cv::Point3d helper = std::abs(axis.x) < 0.9 ? cv::Point3d(1, 0, 0) : cv::Point3d(0, 1, 0);
  const cv::Point3d u = axis.cross(helper) * (tangent / cv::norm(axis.cross(helper)));
  const cv::Point3d v = axis.cross(u);  // |axis| = 1: as long as u
  double twiceArea = 0;
  cv::Point2d first, last;
  for (int k = 0; k < coneSamples; ++k) {
    const cv::Point3d ray = axis + u * circle.cosine[k] + v * circle.sine[k];
    if (ray.z <= 0) return NAN;
    const cv::Point2d p = distortedPixel(camera, cv::Point2d(ray.x / ray.z, ray.y / ray.z));
    if (k == 0) first = p;
    if (k > 0) twiceArea += last.x * p.y - p.x * last.y;
    last = p;
  }
  twiceArea += last.x * first.y - first.x * last.y;
  return std::abs(twiceArea) / 2 / polygonAreaShare;
}

// The radius of the round silhouette whose blob covers area pixels: the
// blob is the silhouette grown by smoothingGrowth, so sqrt(area / pi) =
// r + reach - rounding / (2 r), a quadratic in r. (A silhouette a little
// out of round, through the lens, has the same area grown by nearly the
// same ring: its perimeter differs from the circle's by a fraction of a
// per cent.) 0 when the blob is no larger than the growth.
double silhouetteRadius(double area) {
  const double grown = std::sqrt(area / pi) - outlineReach;
  const double r = (grown + std::sqrt(grown * grown + 2 * medianRounding)) / 2;
  return r > 0.5 ? r : 0;
}

}  // namespace

double rangeOfTarget(const CameraModel& camera, const TargetPixels& target, cv::Point3d ray, double size) {
  // A ball's silhouette is the cone of half-angle asin(radius / range)
  // about the ray to its centre; its blob is the silhouette grown by the
  // smoothing. The cone whose outline through the lens holds the
  // silhouette's area is found by steps from the pinhole's guess. The area,
  // a sum over every pixel of the blob, measures the size to a tenth of a
  // pixel where the box's edges are whole pixels.
  if (target.area <= 0) return 0;
  const double radius = silhouetteRadius(target.area);
  if (radius <= 0) return 0;
  const double silhouette = pi * radius * radius;
  double tangent = radius / ((camera.fx + camera.fy) / 2);
  for (int step = 0; step < mostFittingSteps; ++step) {
    const double area = coneArea(camera, ray, tangent);
    if (!(area > 0)) return 0;
    const double scale = std::sqrt(silhouette / area);
    tangent *= scale;
    if (!(tangent > 0 && tangent < 10)) return 0;
    if (std::abs(scale - 1) < fittingTolerance) break;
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

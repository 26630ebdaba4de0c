#include "geometry/camera_model.h"

#include <algorithm>
#include <cmath>

namespace {

const double degreesPerRadian = 180.0 / 3.14159265358979323846;

// Newton's steps settle in a handful over the whole picture; the bound is
// for a point the lens's map folds back over (beyond its calibrated part).
const int mostUndistortionSteps = 100;
const double undistortionTolerancePixels = 1e-6;

}  // namespace

CameraModel uncalibratedCamera(cv::Size imageSize, double hfovDegrees, double vfovDegrees) {
  CameraModel camera;
  camera.imageSize = imageSize;
  camera.cx = imageSize.width / 2.0;
  camera.cy = imageSize.height / 2.0;
  camera.fx = camera.cx / std::tan(hfovDegrees / degreesPerRadian / 2);
  camera.fy = camera.cy / std::tan(vfovDegrees / degreesPerRadian / 2);
  return camera;
}

cv::Point2d distortedPixel(const CameraModel& c, cv::Point2d n) {
  const double r2 = n.x * n.x + n.y * n.y;
  const double radial = 1 + r2 * (c.k1 + r2 * (c.k2 + r2 * c.k3));
  const double xd = n.x * radial + 2 * c.p1 * n.x * n.y + c.p2 * (r2 + 2 * n.x * n.x);
  const double yd = n.y * radial + c.p1 * (r2 + 2 * n.y * n.y) + 2 * c.p2 * n.x * n.y;
  return cv::Point2d(c.fx * xd + c.cx, c.fy * yd + c.cy);
}

namespace {

// The lens's map of a normalised point n to its distorted point (the
// plumb_bob model on the plane z = 1), and the map's derivatives there:
// [a b; c d] = d(distorted) / d(n).
struct LensMap {
  cv::Point2d distorted;
  double a = 0, b = 0, c = 0, d = 0;
};

LensMap lensMap(const CameraModel& k, cv::Point2d n) {
  const double r2 = n.x * n.x + n.y * n.y;
  const double radial = 1 + r2 * (k.k1 + r2 * (k.k2 + r2 * k.k3));
  // d(radial)/dx = slope * x, and the same in y.
  const double slope = 2 * k.k1 + r2 * (4 * k.k2 + r2 * 6 * k.k3);
  LensMap map;
  map.distorted.x = n.x * radial + 2 * k.p1 * n.x * n.y + k.p2 * (r2 + 2 * n.x * n.x);
  map.distorted.y = n.y * radial + k.p1 * (r2 + 2 * n.y * n.y) + 2 * k.p2 * n.x * n.y;
  const double cross = slope * n.x * n.y + 2 * k.p1 * n.x + 2 * k.p2 * n.y;
  map.a = radial + slope * n.x * n.x + 2 * k.p1 * n.y + 6 * k.p2 * n.x;
  map.b = cross;
  map.c = cross;
  map.d = radial + slope * n.y * n.y + 6 * k.p1 * n.y + 2 * k.p2 * n.x;
  return map;
}

}  // namespace

cv::Point2d undistortedPoint(const CameraModel& c, cv::Point2d pixel) {
  const cv::Point2d target((pixel.x - c.cx) / c.fx, (pixel.y - c.cy) / c.fy);
  if (c.k1 == 0 && c.k2 == 0 && c.p1 == 0 && c.p2 == 0 && c.k3 == 0) return target;
  // Newton's steps on the lens's map from the distorted point itself. The
  // fixed-point iteration OpenCV's undistortPoints uses settles in the
  // middle of the picture but circles without settling at the corners of
  // a wide lens (fx 300 on 640 pixels: two degrees off); Newton's steps
  // settle wherever the lens's map still grows outward, a step that would
  // move away from the point being halved.
  const double tolerance = undistortionTolerancePixels / std::max(c.fx, c.fy);
  cv::Point2d n = target;
  LensMap map = lensMap(c, n);
  double miss = cv::norm(map.distorted - target);
  for (int step = 0; step < mostUndistortionSteps && miss >= tolerance; ++step) {
    const cv::Point2d error = map.distorted - target;
    const double determinant = map.a * map.d - map.b * map.c;
    if (determinant == 0) break;
    cv::Point2d move((map.d * error.x - map.b * error.y) / determinant,
                     (map.a * error.y - map.c * error.x) / determinant);
    bool closer = false;
    for (int halving = 0; halving < 30 && !closer; ++halving, move *= 0.5) {
      const LensMap next = lensMap(c, n - move);
      const double nextMiss = cv::norm(next.distorted - target);
      closer = nextMiss < miss;
      if (closer) n -= move, map = next, miss = nextMiss;
    }
    if (!closer) break;  // where the map folds: no closer point
  }
  return n;
}

cv::Point3d pixelRay(const CameraModel& camera, cv::Point2d pixel) {
  const cv::Point2d n = undistortedPoint(camera, pixel);
  const double length = std::sqrt(n.x * n.x + n.y * n.y + 1);
  return cv::Point3d(n.x / length, n.y / length, 1 / length);
}

Direction directionOf(cv::Point3d ray) {
  Direction direction;
  direction.yaw = std::atan2(ray.x, ray.z) * degreesPerRadian;
  direction.pitch = std::atan2(-ray.y, std::hypot(ray.x, ray.z)) * degreesPerRadian;
  return direction;
}

double angleBetween(cv::Point3d a, cv::Point3d b) {
  // atan2 of the cross and dot products keeps small angles exact.
  return std::atan2(cv::norm(a.cross(b)), a.dot(b));
}

#include "geometry/camera_model.h"

#include <cmath>

namespace {

const double degreesPerRadian = 180.0 / 3.14159265358979323846;

// The iteration converges in a handful of steps over most of the picture;
// at the corners of a strongly distorting lens it needs a few dozen.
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

cv::Point2d undistortedPoint(const CameraModel& c, cv::Point2d pixel) {
  const double xd = (pixel.x - c.cx) / c.fx;
  const double yd = (pixel.y - c.cy) / c.fy;
  cv::Point2d n(xd, yd);
  if (c.k1 == 0 && c.k2 == 0 && c.p1 == 0 && c.p2 == 0 && c.k3 == 0) return n;
  const double tolerance = undistortionTolerancePixels / std::max(c.fx, c.fy);
  for (int step = 0; step < mostUndistortionSteps; ++step) {
    const double r2 = n.x * n.x + n.y * n.y;
    const double radial = 1 + r2 * (c.k1 + r2 * (c.k2 + r2 * c.k3));
    const double dx = 2 * c.p1 * n.x * n.y + c.p2 * (r2 + 2 * n.x * n.x);
    const double dy = c.p1 * (r2 + 2 * n.y * n.y) + 2 * c.p2 * n.x * n.y;
    const cv::Point2d next((xd - dx) / radial, (yd - dy) / radial);
    const double moved = std::abs(next.x - n.x) + std::abs(next.y - n.y);
    n = next;
    if (moved < tolerance) break;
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

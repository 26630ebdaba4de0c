// The camera as a pinhole with lens distortion: the camera matrix (focal
// lengths and principal point, pixels) and the five plumb_bob coefficients
// (k1, k2, p1, p2, k3) that OpenCV's calibration and ROS's camera_info use.
//
// Pixel coordinates follow OpenCV's calibration: the centre of pixel (i, j)
// is at (i, j). A point's normalised coordinates are (X/Z, Y/Z) in the
// camera frame: x right, y down, z forward along the optical axis.
#ifndef HUEPILOT_CAMERA_MODEL_H
#define HUEPILOT_CAMERA_MODEL_H

#include <string>

#include <opencv2/core.hpp>

struct CameraModel {
  std::string name;         // camera_name, where the file gives one
  cv::Size imageSize;       // the pictures it was calibrated for
  double fx = 0, fy = 0;    // focal lengths, pixels
  double cx = 0, cy = 0;    // principal point, pixels
  double k1 = 0, k2 = 0, p1 = 0, p2 = 0, k3 = 0;  // plumb_bob distortion
  bool calibrated = false;  // false: the estimate from the fields of view
};

// The camera without a calibration, as the fields of view describe it: no
// distortion, the principal point at (width / 2, height / 2) and focal
// lengths (width / 2) / tan(hfov / 2) and (height / 2) / tan(vfov / 2).
CameraModel uncalibratedCamera(cv::Size imageSize, double hfovDegrees, double vfovDegrees);

// A distorted pixel's normalised coordinates on the plane z = 1: the point
// the plumb_bob model takes to the pixel, found by Newton's steps until it
// lands within a millionth of a pixel.
cv::Point2d undistortedPoint(const CameraModel& camera, cv::Point2d pixel);

// A normalised point's pixel through the lens: the plumb_bob model itself.
cv::Point2d distortedPixel(const CameraModel& camera, cv::Point2d normalised);

// The unit ray through a pixel, in the camera frame (x right, y down, z forward).
cv::Point3d pixelRay(const CameraModel& camera, cv::Point2d pixel);

// A ray's direction in degrees: yaw is its angle right of the optical axis
// in the camera's horizontal plane (x-z), pitch its angle above that plane.
// A ray (x, y, z) has yaw atan2(x, z) and pitch atan2(-y, hypot(x, z)).
struct Direction {
  double yaw = 0;
  double pitch = 0;
};
Direction directionOf(cv::Point3d ray);

// The angle between two rays, radians.
double angleBetween(cv::Point3d a, cv::Point3d b);

#endif

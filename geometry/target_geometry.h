// What a target's pixels say in angles and metres: its direction from its
// undistorted centre, its range from its apparent size when its real size
// is known, its position in the camera frame, and its place on the floor
// from the camera's mounting.
#ifndef HUEPILOT_TARGET_GEOMETRY_H
#define HUEPILOT_TARGET_GEOMETRY_H

#include <cmath>
#include <string>

#include "geometry/camera_model.h"

// The smoothing's growth of a target's box, pixels on each side. Every
// pixel the 9x9 Gaussian leaves non-zero counts, and its outermost weight
// (255 x 0.0149, about 3.8 at sigma 1.7) is still non-zero: a straight
// edge of the 7x7 median's mask grows by the Gaussian's radius, 4 pixels.
// On a round target's extremes the median's majority vote first takes back
// the outermost column whenever it is a sliver (narrower than the window
// can hold), which it is about half the time: 3.5 or 4 pixels by where the
// edge falls in its pixel, 3.75 on average.
const double smoothingGrowthPerSide = 3.75;

// The geometry options; each default is the behaviour without it.
struct GeometrySettings {
  std::string calibrationFile;   // --calibration: the camera's file; empty: the fields of view's estimate
  double targetSize = 0;         // --target-size: the target's real width (a ball's diameter), metres; 0: unknown
  double cameraHeight = NAN;     // --camera-height: the camera's centre above the floor, metres; NaN: no ground
  double cameraPitch = 0;        // --camera-pitch: the optical axis's angle below the horizontal, degrees
  double targetHeight = 0;       // --target-height: the target's centre above the floor, metres
  bool cameraPitchGiven = false;
  bool targetHeightGiven = false;
};

// True when a geometry option was given: the targets' lines then carry
// their directions and what else is known.
bool geometryGiven(const GeometrySettings& settings);

// A target's box, inclusive pixels, and its centroid, as the blobs give them.
struct TargetPixels {
  cv::Point2d centroid;
  int minx = 0, miny = 0, maxx = 0, maxy = 0;
};

struct TargetGeometry {
  Direction direction;       // of the ray through the undistorted centroid
  cv::Point3d ray;           // that ray, unit length, camera frame
  bool hasRange = false;
  double range = 0;          // metres from the camera's centre to the target's centre
  cv::Point3d position;      // range along the ray: x right, y down, z forward, metres
  bool hasGround = false;
  double groundForward = 0;  // on the floor from the point under the camera, metres
  double groundRight = 0;
};

// The range of a target of real width size whose box, shrunk by the
// smoothing's growth, spans angle radians across the middle of the box: a
// ball's silhouette is the cone of half-angle asin(radius / range) about the
// ray to its centre. 0 when the box is no wider than its growth.
double rangeOfTarget(const CameraModel& camera, const TargetPixels& target, cv::Point3d ray, double size);

// Where the ray from a camera at height above the floor, its optical axis
// pitch degrees below the horizontal, meets the plane at targetHeight;
// false when it never does (the ray climbs, or runs level).
bool groundOfRay(cv::Point3d ray, double height, double pitchDegrees, double targetHeight, double& forward,
                 double& right);

TargetGeometry targetGeometry(const CameraModel& camera, const GeometrySettings& settings,
                              const TargetPixels& target);

#endif

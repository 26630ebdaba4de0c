// What a target's pixels say in angles and metres: its direction from its
// undistorted centre, its range from its apparent size when its real size
// is known, its position in the camera frame, and its place on the floor
// from the camera's mounting.
#ifndef HUEPILOT_TARGET_GEOMETRY_H
#define HUEPILOT_TARGET_GEOMETRY_H

#include <cmath>
#include <string>

#include "geometry/camera_model.h"

// How far the smoothing moves a round target's outline out, pixels, for a
// target diameter pixels across: 4.39 - 6.39 / diameter. Every pixel the
// 9x9 Gaussian leaves non-zero counts. Its taps reach 4 pixels along the
// rows and columns, where the outermost weight (255 x 0.0149, about 3.8 at
// sigma 1.7) still rounds to non-zero, and further along the diagonals,
// where the kernel's corner weights of a whole disc's edge add up above the
// rounding: about 4.4 round a large disc. The 7x7 median first rounds a
// small disc's outline in (its vote needs 25 of 49 pixels, so slivers of
// the outline go), by a share that falls with the diameter. The two numbers
// are the fit to OpenCV's own filters over discs from 10 to 100 pixels
// across at random sub-pixel places (within 0.02 px of the mean; the test
// of the geometry measures them).
double smoothingGrowth(double diameter);
// The two filters' sizes it is derived for; the road of a frame states its
// own beside them (track/frame_pipeline.h's medianSize and gaussianSize),
// and the targets' measure checks that they agree.
const int grownByMedianSize = 7;
const int grownByGaussianSize = 9;

// The geometry options; each default is the behaviour without it.
struct GeometrySettings {
  std::string calibrationFile;   // --calibration: the camera's file; empty: the fields of view's estimate
  double targetSize = 0;         // --target-size: the target's real width (a ball's diameter), metres; 0: unknown
  double cameraHeight = NAN;     // --camera-height: the camera's centre above the floor, metres; NaN: no ground
  double cameraPitch = 0;        // --camera-pitch: the optical axis's angle below the horizontal, degrees
  double targetHeight = 0;       // --target-height: the target's centre above the floor, metres
  bool cameraPitchGiven = false;
  bool targetHeightGiven = false;
  CameraModel camera;            // the calibration file's camera, once read at start
};

// True when a geometry option was given: the targets' lines then carry
// their directions and what else is known.
bool geometryGiven(const GeometrySettings& settings);

// A target's box, inclusive pixels, its centroid and its area, pixels, as
// the blobs give them.
struct TargetPixels {
  cv::Point2d centroid;
  int minx = 0, miny = 0, maxx = 0, maxy = 0;
  double area = 0;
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

// The range of a round target of real size (a ball's diameter) from its
// blob's area: that of the sphere whose silhouette, through the lens and
// grown by the smoothing, covers as many pixels. A sphere's silhouette is
// the cone of half-angle asin(radius / range) about the ray to its centre.
// 0 when the blob is no larger than the growth alone.
double rangeOfTarget(const CameraModel& camera, const TargetPixels& target, cv::Point3d ray, double size);

// Where the ray from a camera at height above the floor, its optical axis
// pitch degrees below the horizontal, meets the plane at targetHeight;
// false when it never does (the ray climbs, or runs level).
bool groundOfRay(cv::Point3d ray, double height, double pitchDegrees, double targetHeight, double& forward,
                 double& right);

// Everything settings let the target's pixels say; a target whose box
// touches the picture's edge (camera.imageSize) is cut and has no range.
TargetGeometry targetGeometry(const CameraModel& camera, const GeometrySettings& settings,
                              const TargetPixels& target);

#endif

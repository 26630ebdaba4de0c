// Pictures through a known distorting camera, for the geometry's tests:
// chessboards whose squares are projected with OpenCV's projectPoints, and
// balls rendered by testing each pixel's undistorted ray (OpenCV's
// undistortPoints) against the sphere. The truth comes from these, never
// from the geometry under test.
#ifndef HUEPILOT_SYNTHETIC_CAMERA_H
#define HUEPILOT_SYNTHETIC_CAMERA_H

#include <vector>

#include <opencv2/core.hpp>

#include "geometry/camera_model.h"

// A wide camera module's lens at 640x480: barrel distortion that moves the
// corners by tens of pixels, and a little tangential distortion.
CameraModel syntheticCamera();

cv::Mat cameraMatrixOf(const CameraModel& camera);
cv::Mat distortionOf(const CameraModel& camera);

// A chessboard of board inner corners and squares of square metres, with a
// white margin of a square, turned by rotation (a Rodrigues vector) and
// moved to translation (its first inner corner's place, metres, camera
// frame), on a grey background. Empty when the board leaves the picture.
cv::Mat renderChessboard(const CameraModel& camera, cv::Size board, double square, cv::Vec3d rotation,
                         cv::Vec3d translation);

// Board poses that cover the picture, corners included, at several tilts.
std::vector<cv::Mat> chessboardPictures(const CameraModel& camera, cv::Size board, double square);

// Every pixel's unit ray, undistorted by OpenCV (rows x cols of Vec3d).
cv::Mat pixelRays(const CameraModel& camera);

// The ball's colour and the background's, and a window that selects the ball.
const cv::Vec3b ballColour(0, 128, 255);       // orange, BGR
const cv::Vec3b backgroundColour(120, 100, 80);  // a blue grey

// A ball of diameter metres centred at centre (camera frame) on the
// background: a pixel is the ball's when its ray meets the sphere.
cv::Mat renderBall(const cv::Mat& rays, cv::Point3d centre, double diameter);

// The pixel's ray through OpenCV's undistortPoints.
cv::Point3d opencvRay(const CameraModel& camera, cv::Point2d pixel);

#endif

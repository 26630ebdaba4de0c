#include "synthetic_camera.h"

#include <cmath>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

namespace {

const int edgeSamples = 24;  // points per square side: its curve through the lens
const int subpixelShift = 4;  // fillPoly's fractional bits

// The outline of the rectangle from a to b (board metres), sampled.
std::vector<cv::Point3d> outline(cv::Point2d a, cv::Point2d b) {
  const cv::Point2d corners[] = {a, {b.x, a.y}, b, {a.x, b.y}};
  std::vector<cv::Point3d> points;
  for (int side = 0; side < 4; ++side) {
    const cv::Point2d from = corners[side], to = corners[(side + 1) % 4];
    for (int k = 0; k < edgeSamples; ++k) {
      const cv::Point2d p = from + (to - from) * (k / double(edgeSamples));
      points.emplace_back(p.x, p.y, 0.0);
    }
  }
  return points;
}

// The outline's pixels (fillPoly's fixed point); false when one leaves the
// picture or lies behind the camera.
bool project(const CameraModel& camera, const std::vector<cv::Point3d>& points, cv::Vec3d rotation,
             cv::Vec3d translation, std::vector<cv::Point>& pixels) {
  std::vector<cv::Point2d> image;
  cv::projectPoints(points, rotation, translation, cameraMatrixOf(camera), distortionOf(camera), image);
  cv::Matx33d turn;
  cv::Rodrigues(rotation, turn);
  pixels.clear();
  for (std::size_t k = 0; k < image.size(); ++k) {
    const cv::Vec3d inCamera = turn * cv::Vec3d(points[k].x, points[k].y, points[k].z) + translation;
    const cv::Point2d p = image[k];
    if (inCamera[2] <= 0 || p.x < 0 || p.y < 0 || p.x > camera.imageSize.width - 1 ||
        p.y > camera.imageSize.height - 1) {
      return false;
    }
    // fillPoly's pixel (i, j) covers i - 0.5 to i + 0.5, as OpenCV's calibration has it.
    pixels.emplace_back(cvRound(p.x * (1 << subpixelShift)), cvRound(p.y * (1 << subpixelShift)));
  }
  return true;
}

}  // namespace

CameraModel syntheticCamera() {
  CameraModel camera;
  camera.imageSize = cv::Size(640, 480);
  camera.fx = 420, camera.fy = 423, camera.cx = 323.5, camera.cy = 236.5;
  camera.k1 = -0.28, camera.k2 = 0.08, camera.p1 = 0.0012, camera.p2 = -0.0009, camera.k3 = -0.01;
  camera.calibrated = true;
  return camera;
}

cv::Mat cameraMatrixOf(const CameraModel& c) {
  return (cv::Mat_<double>(3, 3) << c.fx, 0, c.cx, 0, c.fy, c.cy, 0, 0, 1);
}

cv::Mat distortionOf(const CameraModel& c) { return (cv::Mat_<double>(1, 5) << c.k1, c.k2, c.p1, c.p2, c.k3); }

cv::Mat renderChessboard(const CameraModel& camera, cv::Size board, double square, cv::Vec3d rotation,
                         cv::Vec3d translation) {
  cv::Mat picture(camera.imageSize, CV_8UC3, cv::Scalar(128, 128, 128));
  std::vector<cv::Point> pixels;
  // The squares run from -1 to board + 1 squares: the inner corners at 0 to
  // board - 1, the white margin a square beyond.
  if (!project(camera, outline({-2 * square, -2 * square}, {(board.width + 1) * square, (board.height + 1) * square}),
               rotation, translation, pixels)) {
    return cv::Mat();
  }
  cv::fillPoly(picture, std::vector<std::vector<cv::Point>>{pixels}, cv::Scalar(235, 235, 235), cv::LINE_AA,
               subpixelShift);
  for (int row = -1; row < board.height; ++row) {
    for (int col = -1; col < board.width; ++col) {
      if ((row + col) % 2 != 0) continue;
      project(camera, outline({col * square, row * square}, {(col + 1) * square, (row + 1) * square}), rotation,
              translation, pixels);
      cv::fillPoly(picture, std::vector<std::vector<cv::Point>>{pixels}, cv::Scalar(20, 20, 20), cv::LINE_AA,
                   subpixelShift);
    }
  }
  return picture;
}

std::vector<cv::Mat> chessboardPictures(const CameraModel& camera, cv::Size board, double square) {
  std::vector<cv::Mat> pictures;
  const double width = (board.width - 1) * square, height = (board.height - 1) * square;
  // The board's centre aimed at a grid of the picture, at two distances,
  // tilted about both axes so that the poses tell focal length from distance.
  struct Ring {
    double distance, aim, tilt;
  } rings[] = {{0.42, 0.62, 0.35}, {0.6, 0.62, 0.35}, {0.5, 0.45, 0.25}};
  for (const Ring& ring : rings) {
    for (const double ax : {-ring.aim, 0.0, ring.aim}) {
      for (const double ay : {-ring.aim, 0.0, ring.aim}) {
        const double tiltX = ring.tilt * (ay == 0 ? 1 : -ay / std::abs(ay));
        const double tiltY = ring.tilt * (ax == 0 ? -1 : ax / std::abs(ax));
        const cv::Vec3d rotation(tiltX, tiltY, 0.1 * ax);
        cv::Matx33d turn;
        cv::Rodrigues(rotation, turn);
        const cv::Vec3d centreOnBoard = turn * cv::Vec3d(width / 2, height / 2, 0);
        const cv::Vec3d aim = cv::Vec3d(ax * 0.75, ay * 0.55, 1.0) * ring.distance;
        cv::Mat picture = renderChessboard(camera, board, square, rotation, aim - centreOnBoard);
        if (!picture.empty()) pictures.push_back(picture);
      }
    }
  }
  return pictures;
}

cv::Point3d opencvRay(const CameraModel& camera, cv::Point2d pixel) {
  std::vector<cv::Point2d> in{pixel}, out;
  cv::undistortPoints(in, out, cameraMatrixOf(camera), distortionOf(camera), cv::noArray(), cv::noArray(),
                      cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 200, 1e-14));
  const cv::Point3d ray(out[0].x, out[0].y, 1.0);
  return ray / cv::norm(ray);
}

cv::Mat pixelRays(const CameraModel& camera) {
  std::vector<cv::Point2d> pixels;
  for (int y = 0; y < camera.imageSize.height; ++y) {
    for (int x = 0; x < camera.imageSize.width; ++x) pixels.emplace_back(x, y);
  }
  std::vector<cv::Point2d> normalised;
  cv::undistortPoints(pixels, normalised, cameraMatrixOf(camera), distortionOf(camera), cv::noArray(),
                      cv::noArray(), cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 200, 1e-14));
  cv::Mat rays(camera.imageSize, CV_64FC3);
  for (std::size_t k = 0; k < normalised.size(); ++k) {
    const cv::Vec3d ray(normalised[k].x, normalised[k].y, 1.0);
    rays.at<cv::Vec3d>(static_cast<int>(k / camera.imageSize.width), static_cast<int>(k % camera.imageSize.width)) =
        ray / cv::norm(ray);
  }
  return rays;
}

cv::Mat renderBall(const cv::Mat& rays, cv::Point3d centre, double diameter) {
  cv::Mat picture(rays.size(), CV_8UC3, cv::Scalar(backgroundColour[0], backgroundColour[1], backgroundColour[2]));
  const cv::Vec3d c(centre.x, centre.y, centre.z);
  const double r2 = diameter * diameter / 4, c2 = c.dot(c);
  for (int y = 0; y < rays.rows; ++y) {
    for (int x = 0; x < rays.cols; ++x) {
      // The ray meets the sphere when its closest approach to the centre
      // lies within the radius, in front of the camera.
      const double along = rays.at<cv::Vec3d>(y, x).dot(c);
      if (along > 0 && c2 - along * along <= r2) picture.at<cv::Vec3b>(y, x) = ballColour;
    }
  }
  return picture;
}

// The camera model against OpenCV's own projection and undistortion, the
// directions' signs, the calibration file's two forms and its errors, and
// the ground under a pitched camera.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>

#include <opencv2/imgproc.hpp>

#include <opencv2/calib3d.hpp>

#include "geometry/camera_file.h"
#include "geometry/camera_model.h"
#include "geometry/geometry_json.h"
#include "geometry/target_geometry.h"
#include "support/temp_dir.h"
#include "synthetic_camera.h"

namespace {

const double pi = 3.14159265358979323846;

// A grid over the whole picture, its corner pixels included.
std::vector<cv::Point2d> pictureGrid(cv::Size size) {
  std::vector<cv::Point2d> grid;
  for (int i = 0; i <= 8; ++i) {
    for (int j = 0; j <= 8; ++j) grid.emplace_back((size.width - 1) * i / 8.0, (size.height - 1) * j / 8.0);
  }
  return grid;
}

TEST(CameraModel, UndistortsAndDistortsAsOpenCVAcrossThePicture) {
  const CameraModel camera = syntheticCamera();
  for (const cv::Point2d& pixel : pictureGrid(camera.imageSize)) {
    SCOPED_TRACE(testing::Message() << "pixel " << pixel);
    const cv::Point3d expected = opencvRay(camera, pixel);
    const cv::Point3d ray = pixelRay(camera, pixel);
    EXPECT_LT(cv::norm(ray - expected), 1e-8);
    // And back through the lens as projectPoints takes it.
    const cv::Point2d normalised = undistortedPoint(camera, pixel);
    std::vector<cv::Point3d> point{{normalised.x, normalised.y, 1.0}};
    std::vector<cv::Point2d> projected;
    cv::projectPoints(point, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), cameraMatrixOf(camera), distortionOf(camera),
                      projected);
    EXPECT_LT(cv::norm(distortedPixel(camera, normalised) - projected[0]), 1e-9);
    EXPECT_LT(cv::norm(projected[0] - pixel), 1e-5);
  }
}

// Wide lenses of camera modules (about 95 to 100 degrees across) bend the
// corners far more than the synthetic camera: a corner's undistorted point
// still goes back through the lens, as projectPoints takes it, to the
// corner itself.
TEST(CameraModel, WideLensesUndistortTheCornersToWhereTheyCameFrom) {
  struct Lens {
    double f, k1, k2, p1, p2, k3;
  } lenses[] = {
      {300, -0.30, 0.10, 0.001, -0.001, 0.0},
      {300, -0.32, 0.12, 0.0, 0.0, -0.015},
      {280, -0.28, 0.08, 0.0005, 0.0005, -0.005},
      {260, -0.22, 0.05, 0.0, 0.001, 0.0},
  };
  for (const Lens& lens : lenses) {
    CameraModel camera = syntheticCamera();
    camera.fx = camera.fy = lens.f;
    camera.cx = 319.5, camera.cy = 239.5;
    camera.k1 = lens.k1, camera.k2 = lens.k2, camera.p1 = lens.p1, camera.p2 = lens.p2, camera.k3 = lens.k3;
    for (const cv::Point2d& pixel : pictureGrid(camera.imageSize)) {
      SCOPED_TRACE(testing::Message() << "f " << lens.f << " k1 " << lens.k1 << ", pixel " << pixel);
      const cv::Point2d normalised = undistortedPoint(camera, pixel);
      std::vector<cv::Point3d> point{{normalised.x, normalised.y, 1.0}};
      std::vector<cv::Point2d> projected;
      cv::projectPoints(point, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), cameraMatrixOf(camera),
                        distortionOf(camera), projected);
      EXPECT_LT(cv::norm(projected[0] - pixel), 1e-5);
    }
  }
}

TEST(CameraModel, DirectionsHaveTheirSigns) {
  struct Case {
    cv::Point3d ray;
    double yaw, pitch;
  } cases[] = {
      {{0, 0, 1}, 0, 0},   {{1, 0, 1}, 45, 0},    {{-1, 0, 1}, -45, 0}, {{0, -1, 1}, 0, 45},
      {{0, 1, 1}, 0, -45}, {{1, -std::sqrt(2.0), 1}, 45, 45},  // pitch above the x-z plane, after the yaw
  };
  for (const Case& c : cases) {
    const Direction d = directionOf(c.ray / cv::norm(c.ray));
    EXPECT_NEAR(d.yaw, c.yaw, 1e-9) << c.ray;
    EXPECT_NEAR(d.pitch, c.pitch, 1e-9) << c.ray;
  }
}

// Without a calibration the fields of view set the angles: the picture's
// edges lie half a field of view from its centre.
TEST(CameraModel, UncalibratedCameraSpansItsFieldsOfView) {
  const CameraModel camera = uncalibratedCamera(cv::Size(640, 480), 62.2, 48.8);
  EXPECT_FALSE(camera.calibrated);
  EXPECT_NEAR(directionOf(pixelRay(camera, {640, 240})).yaw, 31.1, 1e-9);
  EXPECT_NEAR(directionOf(pixelRay(camera, {0, 240})).yaw, -31.1, 1e-9);
  EXPECT_NEAR(directionOf(pixelRay(camera, {320, 0})).pitch, 24.4, 1e-9);
  EXPECT_NEAR(directionOf(pixelRay(camera, {320, 240})).yaw, 0, 1e-12);
}

const char rosCameraInfo[] =
    "image_width: 640\n"
    "image_height: 480\n"
    "camera_name: narrow_stereo\n"
    "camera_matrix:\n"
    "  rows: 3\n"
    "  cols: 3\n"
    "  data: [421.5, 0.0, 322.25, 0.0, 423.75, 238.5, 0.0, 0.0, 1.0]\n"
    "distortion_model: plumb_bob\n"
    "distortion_coefficients:\n"
    "  rows: 1\n"
    "  cols: 5\n"
    "  data: [-0.29, 0.09, 0.001, -0.002, -0.011]\n"
    "rectification_matrix:\n"
    "  rows: 3\n"
    "  cols: 3\n"
    "  data: [1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0]\n"
    "projection_matrix:\n"
    "  rows: 3\n"
    "  cols: 4\n"
    "  data: [421.5, 0.0, 322.25, 0.0, 0.0, 423.75, 238.5, 0.0, 0.0, 0.0, 1.0, 0.0]\n";

void expectCamera(const CameraModel& c, cv::Size size, const double k[4], const double d[5]) {
  EXPECT_TRUE(c.calibrated);
  EXPECT_EQ(c.imageSize, size);
  EXPECT_DOUBLE_EQ(c.fx, k[0]);
  EXPECT_DOUBLE_EQ(c.fy, k[1]);
  EXPECT_DOUBLE_EQ(c.cx, k[2]);
  EXPECT_DOUBLE_EQ(c.cy, k[3]);
  const double got[5] = {c.k1, c.k2, c.p1, c.p2, c.k3};
  for (int i = 0; i < 5; ++i) EXPECT_DOUBLE_EQ(got[i], d[i]) << "coefficient " << i;
}

TEST(CameraFile, ReadsRosCameraInfo) {
  CameraModel camera;
  std::string problem;
  ASSERT_TRUE(readCameraText(rosCameraInfo, camera, problem)) << problem;
  const double k[4] = {421.5, 423.75, 322.25, 238.5}, d[5] = {-0.29, 0.09, 0.001, -0.002, -0.011};
  expectCamera(camera, cv::Size(640, 480), k, d);
  EXPECT_EQ(camera.name, "narrow_stereo");
}

// The form OpenCV's calibration sample writes through FileStorage: its
// matrices as !!opencv-matrix, the distortion a 5x1 column; in XML and
// JSON too.
TEST(CameraFile, ReadsOpenCVFileStorage) {
  TempDir dir;
  const double k[4] = {500.5, 498.25, 330.0, 250.75}, d[5] = {0.1, -0.2, 0.003, 0.004, 0.05};
  for (const char* name : {"camera.yml", "camera.xml", "camera.json"}) {
    SCOPED_TRACE(name);
    {
      cv::FileStorage fs(dir.file(name), cv::FileStorage::WRITE);
      fs << "calibration_time" << "Mon Dec 21 12:00:00 2026";
      fs << "image_width" << 800 << "image_height" << 600;
      fs << "board_width" << 9 << "board_height" << 6 << "square_size" << 0.025;
      fs << "camera_matrix" << (cv::Mat_<double>(3, 3) << k[0], 0, k[2], 0, k[1], k[3], 0, 0, 1);
      fs << "distortion_coefficients" << (cv::Mat_<double>(5, 1) << d[0], d[1], d[2], d[3], d[4]);
      fs << "avg_reprojection_error" << 0.21;
    }
    CameraModel camera;
    std::string problem;
    ASSERT_TRUE(readCameraFile(dir.file(name), camera, problem)) << problem;
    expectCamera(camera, cv::Size(800, 600), k, d);
  }
}

TEST(CameraFile, WritesCameraInfoThatReadsBack) {
  CameraModel camera = syntheticCamera();
  camera.name = "front";
  const std::string yaml = cameraInfoYaml(camera);
  CameraModel again;
  std::string problem;
  ASSERT_TRUE(readCameraText(yaml, again, problem)) << problem << "\n" << yaml;
  const double k[4] = {camera.fx, camera.fy, camera.cx, camera.cy};
  const double d[5] = {camera.k1, camera.k2, camera.p1, camera.p2, camera.k3};
  expectCamera(again, camera.imageSize, k, d);
  EXPECT_EQ(again.name, "front");
  for (const char* key : {"image_width: 640\n", "image_height: 480\n", "distortion_model: plumb_bob\n",
                          "rectification_matrix:\n  rows: 3\n  cols: 3\n  data: [1, 0, 0, 0, 1, 0, 0, 0, 1]\n",
                          "projection_matrix:\n  rows: 3\n  cols: 4\n"}) {
    EXPECT_NE(yaml.find(key), std::string::npos) << key << "\n" << yaml;
  }
}

// As ROS's Python tools read a camera_info file: yaml.safe_load, then the
// keys and the matrices' shapes.
TEST(CameraFile, CameraInfoLoadsAsYamlWithRosKeys) {
  if (std::system("python3 -c 'import yaml' 2>/dev/null") != 0) GTEST_SKIP() << "python3 with yaml is not installed";
  TempDir dir;
  const std::string path = dir.file("camera.yaml");
  std::ofstream(path) << cameraInfoYaml(syntheticCamera());
  const std::string check =
      "python3 -c \"import sys, yaml\n"
      "c = yaml.safe_load(open(sys.argv[1]))\n"
      "assert c['image_width'] == 640 and c['image_height'] == 480 and isinstance(c['camera_name'], str)\n"
      "assert c['distortion_model'] == 'plumb_bob'\n"
      "for key, rows, cols in (('camera_matrix', 3, 3), ('distortion_coefficients', 1, 5),\n"
      "                        ('rectification_matrix', 3, 3), ('projection_matrix', 3, 4)):\n"
      "    m = c[key]\n"
      "    assert m['rows'] == rows and m['cols'] == cols and len(m['data']) == rows * cols, key\n"
      "    assert all(isinstance(v, (int, float)) for v in m['data']), key\n"
      "assert c['camera_matrix']['data'][0] == 420\n"
      "\" " + path;
  EXPECT_EQ(std::system(check.c_str()), 0);
}

std::string repeated(const std::string& piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

TEST(CameraFile, RefusesWhatIsNoCalibration) {
  const std::string good = rosCameraInfo;
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  struct Case {
    std::string text;
    const char* problem;
  } cases[] = {
      {"", "image_width"},
      {"{{{ not: [yaml", "not YAML, XML or JSON"}, {"<?xml version=\"1.0\"?><opencv_storage><broken", "not YAML, XML or JSON"},
      {replaced("image_width: 640", "image_width: -640"), "image_width"},
      {replaced("image_height: 480\n", ""), "image_height"},
      {replaced("data: [421.5, 0.0, 322.25", "data: [421.5, 0.0"), "camera_matrix"},
      {replaced("data: [421.5, 0.0, 322.25", "data: [-421.5, 0.0, 322.25"), "camera_matrix"},
      {replaced("0.0, 0.0, 1.0]\ndistortion", "0.0, 0.0, 2.0]\ndistortion"), "camera_matrix"},
      {replaced("421.5, 0.0, 322.25", "a, 0.0, 322.25"), "camera_matrix"},
      {replaced("plumb_bob", "equidistant"), "plumb_bob"},
      {replaced("-0.011]", "-0.011, 0.1, 0.2, 0.3]"), "distortion_coefficients"},
      {replaced("data: [-0.29, 0.09, 0.001, -0.002, -0.011]", "data: [-0.29, 0.09]"), "distortion_coefficients"},
      {replaced("-0.29, 0.09", "-0.29, .nan"), "not finite"},
      // Nesting far deeper than any calibration's, in each form the reader
      // takes, under the size a file may have.
      {"camera_matrix: " + std::string(100000, '['), "nested"},
      {"{\"camera_matrix\": " + std::string(100000, '{'), "nested"},
      {"camera_matrix:\n" + repeated("- ", 100000), "nested"},
      {"camera_matrix: " + repeated("- ", 100000), "nested"},
      {"<?xml version=\"1.0\"?>\n<opencv_storage>" + repeated("<a>", 100000), "nested"},
  };
  for (const Case& c : cases) {
    CameraModel camera;
    std::string problem;
    EXPECT_FALSE(readCameraText(c.text, camera, problem)) << c.text;
    EXPECT_NE(problem.find(c.problem), std::string::npos) << problem << "\n" << c.text;
    EXPECT_EQ(problem.find('\n'), std::string::npos) << problem;
  }
  CameraModel camera;
  std::string problem;
  EXPECT_FALSE(readCameraFile("/nonexistent/camera.yaml", camera, problem));
  EXPECT_EQ(problem, "/nonexistent/camera.yaml: cannot be read");
}

TEST(CameraFile, APictureSizeOtherThanTheCalibrationsIsAnError) {
  const CameraModel camera = syntheticCamera();
  std::string problem;
  EXPECT_TRUE(cameraFitsFrames(camera, cv::Size(640, 480), problem));
  EXPECT_FALSE(cameraFitsFrames(camera, cv::Size(1280, 960), problem));
  EXPECT_NE(problem.find("1280x960"), std::string::npos) << problem;
  EXPECT_NE(problem.find("640x480"), std::string::npos) << problem;
  // The estimate from the fields of view fits any size.
  EXPECT_TRUE(cameraFitsFrames(uncalibratedCamera({640, 480}, 60, 45), cv::Size(320, 240), problem));
}

// The smoothing's growth against OpenCV's own 7x7 median and 9x9 Gaussian:
// discs at random sub-pixel places, every non-zero pixel counted, their
// mean growth (by Steiner's formula, a disc's: sqrt(area / pi) - radius).
TEST(SmoothingGrowth, IsTheFiltersOwnOnRoundTargets) {
  std::mt19937 random(37);
  std::uniform_real_distribution<double> place(0, 1);
  for (const double diameter : {10.0, 14.0, 20.0, 28.0, 42.0, 70.0, 100.0}) {
    double sum = 0;
    const int discs = 40;
    for (int n = 0; n < discs; ++n) {
      cv::Mat mask(160, 160, CV_8UC1, cv::Scalar(0));
      const cv::Point2d centre(80 + place(random), 80 + place(random));
      for (int y = 0; y < mask.rows; ++y) {
        for (int x = 0; x < mask.cols; ++x) {
          if (std::hypot(x - centre.x, y - centre.y) <= diameter / 2) mask.at<uchar>(y, x) = 255;
        }
      }
      cv::medianBlur(mask, mask, 7);
      cv::GaussianBlur(mask, mask, cv::Size(9, 9), 0, 0, cv::BORDER_REPLICATE);
      sum += std::sqrt(cv::countNonZero(mask) / pi) - diameter / 2;
    }
    EXPECT_NEAR(smoothingGrowth(diameter), sum / discs, 0.05) << "diameter " << diameter;
  }
}

// A camera 1 m up: the ray's angle below the horizontal is the optical
// axis's pitch plus the ray's own downward angle.
TEST(Ground, RaysMeetTheFloorAheadOfAPitchedCamera) {
  struct Case {
    cv::Point3d ray;
    double pitch, targetHeight;
    bool meets;
    double forward, right;
  } cases[] = {
      {{0, 1, 1}, 0, 0, true, 1, 0},                      // 45 degrees down
      {{0, 0, 1}, 45, 0, true, 1, 0},                     // along an axis 45 degrees down
      {{0, 0, 1}, 30, 0.5, true, 0.5 / std::tan(pi / 6), 0},  // a target centre half a metre up
      {{1, 0, 1}, 45, 0, true, 1, std::sqrt(2.0)},        // to the right: x runs level
      {{-1, 1, 1}, 0, 0, true, 1, -1},
      {{0, 0, 1}, 90, 0, true, 0, 0},                     // straight down
      {{0, 0, 1}, 0, 0, false, 0, 0},                     // level: never
      {{0, -1, 1}, 10, 0, false, 0, 0},                   // climbing
      {{0, 1, 1}, 0, 2, false, 0, 0},                     // a plane above the camera, below the ray
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "ray " << c.ray << " pitch " << c.pitch);
    double forward = -1, right = -1;
    ASSERT_EQ(groundOfRay(c.ray / cv::norm(c.ray), 1.0, c.pitch, c.targetHeight, forward, right), c.meets);
    if (!c.meets) continue;
    EXPECT_NEAR(forward, c.forward, 1e-9);
    EXPECT_NEAR(right, c.right, 1e-9);
  }
}

// The fields a target's line gains: the direction always, the range and
// position, and the ground, only where known.
TEST(GeometryJson, FieldsWhereKnown) {
  TargetGeometry g;
  g.direction.yaw = -12.34567;
  g.direction.pitch = 3.5;
  std::string out;
  appendGeometryJson(out, g);
  EXPECT_EQ(out, ",\"yaw\":-12.346,\"pitch\":3.500");
  g.hasRange = true;
  g.range = 1.23456;
  g.position = cv::Point3d(-0.25, 0.0625, 1.2);
  g.hasGround = true;
  g.groundForward = 1.1;
  g.groundRight = -0.25;
  out.clear();
  appendGeometryJson(out, g);
  EXPECT_EQ(out, ",\"yaw\":-12.346,\"pitch\":3.500,\"range\":1.2346,\"position\":[-0.2500,0.0625,1.2000],"
                 "\"ground\":[1.1000,-0.2500]");
}

}  // namespace

// The whole road from chessboard pictures to metres: a calibration from
// boards rendered through a known distorting camera, then balls rendered
// through the same camera, found by huepilot's own road of a frame and
// measured with that calibration. Against the truth of the scene, within
// the bounds a user relies on: focal lengths and principal point within
// 1 %, an RMS reprojection error under 0.5 px; yaw and pitch within 0.5
// degrees everywhere in the picture (the estimate from the fields of view
// is reported beside them); the range of a 0.1 m ball within 3 % up to
// 1.5 m and 6 % up to 3 m; the ground position within 5 %.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "geometry/camera_file.h"
#include "geometry/target_geometry.h"
#include "support/file_contents.h"
#include "support/temp_dir.h"
#include "support/test_app_support.h"
#include "synthetic_camera.h"
#include "track/frame_pipeline.h"
#include "apps/huepilot-tune/calibration.h"

namespace {

const double pi = 3.14159265358979323846;
const cv::Size board(9, 6);
const double square = 0.03;
const double ballDiameter = 0.1;
// Selects the ball's orange (hue 15) and nothing of the background.
const ColourWindow ballWindow = {5, 25, 150, 255, 150, 255};

struct Scene {
  CameraModel truth = syntheticCamera();
  CalibrationResult calibration;
  std::string problem;
  bool calibrated = false;
  cv::Mat rays;
  // The estimate a user without a calibration gives: the lens's fields of
  // view at the centre, as a datasheet states them.
  CameraModel estimate;
};

const Scene& scene() {
  static const Scene* made = [] {
    Scene* s = new Scene;
    std::vector<CalibrationPicture> pictures;
    for (const cv::Mat& image : chessboardPictures(s->truth, board, square)) {
      pictures.push_back({"board " + std::to_string(pictures.size() + 1), image});
    }
    s->calibrated = calibrateFromPictures(pictures, board, square, s->calibration, s->problem);
    s->rays = pixelRays(s->truth);
    const cv::Size size = s->truth.imageSize;
    s->estimate = uncalibratedCamera(size, 2 * std::atan(size.width / 2.0 / s->truth.fx) * 180 / pi,
                                     2 * std::atan(size.height / 2.0 / s->truth.fy) * 180 / pi);
    return s;
  }();
  return *made;
}

// The ball as huepilot finds it: the largest blob of the ball's window.
bool findBall(const cv::Mat& picture, TargetPixels& target) {
  FramePipeline pipeline;
  setUpFramePipeline(pipeline, picture.size(), ballWindow);
  const CvBlob* blob = processFrame(pipeline, picture);
  if (blob == nullptr) return false;
  target.centroid = cv::Point2d(blob->centroid.x, blob->centroid.y);
  target.minx = static_cast<int>(blob->minx), target.maxx = static_cast<int>(blob->maxx);
  target.miny = static_cast<int>(blob->miny), target.maxy = static_cast<int>(blob->maxy);
  target.area = blob->area;
  return true;
}

// The ball's silhouette lies inside the picture, a pixel from its edges.
bool wholeInPicture(const cv::Mat& picture) {
  const cv::Rect inner(1, 1, picture.cols - 2, picture.rows - 2);
  cv::Mat outer = picture.clone();
  outer(inner).setTo(cv::Scalar(0, 0, 0));
  cv::Mat ball;
  cv::inRange(outer, ballColour, ballColour, ball);
  return cv::countNonZero(ball) == 0;
}

// A ball centred range metres along the true ray of pixel.
cv::Point3d ballAt(cv::Point2d pixel, double range) { return opencvRay(scene().truth, pixel) * range; }

Direction trueDirection(cv::Point3d centre) { return directionOf(centre / cv::norm(centre)); }

TEST(Calibration, RecoversTheCameraFromSyntheticBoards) {
  const Scene& s = scene();
  ASSERT_TRUE(s.calibrated) << s.problem;
  const CameraModel& c = s.calibration.camera;
  std::printf("calibration: %d boards, RMS %.3f px, fx %.2f fy %.2f cx %.2f cy %.2f, coverage %.0f %%\n",
              s.calibration.used, s.calibration.rms, c.fx, c.fy, c.cx, c.cy, s.calibration.coverage * 100);
  EXPECT_GE(s.calibration.used, advisedCalibrationPictures);
  EXPECT_TRUE(s.calibration.dropped.empty());
  EXPECT_LT(s.calibration.rms, 0.5);
  EXPECT_NEAR(c.fx, s.truth.fx, 0.01 * s.truth.fx);
  EXPECT_NEAR(c.fy, s.truth.fy, 0.01 * s.truth.fy);
  EXPECT_NEAR(c.cx, s.truth.cx, 0.01 * s.truth.cx);
  EXPECT_NEAR(c.cy, s.truth.cy, 0.01 * s.truth.cy);
  EXPECT_EQ(c.imageSize, s.truth.imageSize);
}

// The boards as a camera takes them: the lens's blur, light falling off
// toward one side, the sensor's noise and a JPEG's compression.
cv::Mat realLooking(const cv::Mat& picture, int seed) {
  cv::Mat blurred, lit(picture.size(), CV_32FC3);
  cv::GaussianBlur(picture, blurred, cv::Size(5, 5), 0.9);
  blurred.convertTo(lit, CV_32FC3);
  for (int y = 0; y < lit.rows; ++y) {
    for (int x = 0; x < lit.cols; ++x) lit.at<cv::Vec3f>(y, x) *= static_cast<float>(0.55 + 0.45 * x / lit.cols);
  }
  cv::Mat noise(picture.size(), CV_32FC3);
  cv::RNG random(seed);
  random.fill(noise, cv::RNG::NORMAL, 0, 4);
  lit += noise;
  cv::Mat taken;
  lit.convertTo(taken, CV_8UC3);
  std::vector<unsigned char> jpeg;
  cv::imencode(".jpg", taken, jpeg, {cv::IMWRITE_JPEG_QUALITY, 80});
  return cv::imdecode(jpeg, cv::IMREAD_COLOR);
}

TEST(Calibration, RecoversTheCameraFromRealLookingPictures) {
  const Scene& s = scene();
  std::vector<CalibrationPicture> pictures;
  for (const cv::Mat& image : chessboardPictures(s.truth, board, square)) {
    pictures.push_back({"board", realLooking(image, static_cast<int>(pictures.size()))});
  }
  CalibrationResult result;
  std::string problem;
  ASSERT_TRUE(calibrateFromPictures(pictures, board, square, result, problem)) << problem;
  const CameraModel& c = result.camera;
  std::printf("real-looking boards: %d used, RMS %.3f px, fx %.2f fy %.2f cx %.2f cy %.2f\n", result.used, result.rms,
              c.fx, c.fy, c.cx, c.cy);
  EXPECT_GE(result.used, advisedCalibrationPictures);
  EXPECT_LT(result.rms, 0.5);
  EXPECT_NEAR(c.fx, s.truth.fx, 0.01 * s.truth.fx);
  EXPECT_NEAR(c.fy, s.truth.fy, 0.01 * s.truth.fy);
  EXPECT_NEAR(c.cx, s.truth.cx, 0.01 * s.truth.cx);
  EXPECT_NEAR(c.cy, s.truth.cy, 0.01 * s.truth.cy);
}

TEST(Calibration, DropsPicturesWithoutTheBoardOrOfAnotherSize) {
  const Scene& s = scene();
  std::vector<CalibrationPicture> pictures;
  for (const cv::Mat& image : chessboardPictures(s.truth, board, square)) pictures.push_back({"board", image});
  pictures.insert(pictures.begin() + 1, {"blank.png", cv::Mat(480, 640, CV_8UC3, cv::Scalar(128, 128, 128))});
  pictures.insert(pictures.begin() + 2, {"broken.png", cv::Mat()});
  pictures.push_back({"small.png", cv::Mat(240, 320, CV_8UC3, cv::Scalar(128, 128, 128))});
  CalibrationResult result;
  std::string problem;
  ASSERT_TRUE(calibrateFromPictures(pictures, board, square, result, problem)) << problem;
  ASSERT_EQ(result.dropped.size(), 3u);
  EXPECT_EQ(result.dropped[0], "blank.png: no 9x6 chessboard found");
  EXPECT_EQ(result.dropped[1], "broken.png: cannot be read as a picture");
  EXPECT_EQ(result.dropped[2], "small.png: 320x240, not the first picture's 640x480");
  // A board of other corners is found in none of them.
  EXPECT_FALSE(calibrateFromPictures(pictures, cv::Size(7, 5), square, result, problem));
  EXPECT_NE(problem.find("found in 0 of"), std::string::npos) << problem;
}

TEST(TargetGeometry, YawAndPitchHoldAcrossThePictureCornersIncluded) {
  const Scene& s = scene();
  ASSERT_TRUE(s.calibrated) << s.problem;
  double worstCalibrated = 0, worstEstimate = 0;
  int measured = 0;
  for (double u : {30.0, 120.0, 220.0, 320.0, 420.0, 520.0, 610.0}) {
    for (double v : {30.0, 130.0, 240.0, 350.0, 450.0}) {
      const cv::Point3d centre = ballAt({u, v}, 1.0);
      const cv::Mat picture = renderBall(s.rays, centre, ballDiameter);
      TargetPixels target;
      if (!wholeInPicture(picture) || !findBall(picture, target)) continue;
      ++measured;
      const Direction truth = trueDirection(centre);
      const Direction calibrated = targetGeometry(s.calibration.camera, {}, target).direction;
      const Direction estimate = targetGeometry(s.estimate, {}, target).direction;
      SCOPED_TRACE(testing::Message() << "ball at pixel " << u << "," << v << ": yaw " << truth.yaw << " pitch "
                                      << truth.pitch);
      EXPECT_NEAR(calibrated.yaw, truth.yaw, 0.5);
      EXPECT_NEAR(calibrated.pitch, truth.pitch, 0.5);
      worstCalibrated = std::max({worstCalibrated, std::abs(calibrated.yaw - truth.yaw),
                                  std::abs(calibrated.pitch - truth.pitch)});
      worstEstimate = std::max({worstEstimate, std::abs(estimate.yaw - truth.yaw),
                                std::abs(estimate.pitch - truth.pitch)});
    }
  }
  EXPECT_GE(measured, 30);
  std::printf("direction, worst error over %d balls: calibrated %.3f degrees, from the fields of view %.2f degrees\n",
              measured, worstCalibrated, worstEstimate);
  RecordProperty("worst_calibrated_degrees", std::to_string(worstCalibrated));
  RecordProperty("worst_uncalibrated_degrees", std::to_string(worstEstimate));
}

TEST(TargetGeometry, RangeAndPositionOfABallUpToThreeMetres) {
  const Scene& s = scene();
  ASSERT_TRUE(s.calibrated) << s.problem;
  GeometrySettings settings;
  settings.targetSize = ballDiameter;
  double worstNear = 0, worstFar = 0;
  int measured = 0;
  for (double range : {0.4, 0.6, 0.8, 1.0, 1.25, 1.5, 2.0, 2.5, 3.0}) {
    const double bound = range <= 1.5 ? 0.03 : 0.06;
    for (double u : {40.0, 180.0, 320.0, 460.0, 600.0}) {
      for (double v : {40.0, 240.0, 440.0}) {
        const cv::Point3d centre = ballAt({u, v}, range);
        const cv::Mat picture = renderBall(s.rays, centre, ballDiameter);
        TargetPixels target;
        if (!wholeInPicture(picture) || !findBall(picture, target)) continue;
        ++measured;
        const TargetGeometry g = targetGeometry(s.calibration.camera, settings, target);
        SCOPED_TRACE(testing::Message() << "ball " << range << " m at pixel " << u << "," << v << ", box "
                                        << target.maxx - target.minx + 1 << " px wide");
        if (target.minx == 0 || target.miny == 0 || target.maxx == picture.cols - 1 ||
            target.maxy == picture.rows - 1) {
          EXPECT_FALSE(g.hasRange);  // the smoothing's growth is cut: no range rather than a wrong one
          continue;
        }
        ASSERT_TRUE(g.hasRange);
        EXPECT_NEAR(g.range, range, bound * range);
        EXPECT_LT(cv::norm(g.position - centre), bound * range) << g.position << " against " << centre;
        double& worst = range <= 1.5 ? worstNear : worstFar;
        worst = std::max(worst, std::abs(g.range - range) / range);
      }
    }
  }
  EXPECT_GE(measured, 60);
  std::printf("range, worst relative error over %d balls: %.2f %% up to 1.5 m, %.2f %% up to 3 m\n", measured,
              worstNear * 100, worstFar * 100);
}

// A camera 0.3 m above the floor, its axis 20 degrees down; balls on the
// floor (their centres a radius up) ahead and to either side.
TEST(TargetGeometry, GroundPositionOfBallsOnTheFloor) {
  const Scene& s = scene();
  ASSERT_TRUE(s.calibrated) << s.problem;
  GeometrySettings settings;
  settings.cameraHeight = 0.3;
  settings.cameraPitch = 20;
  settings.targetHeight = ballDiameter / 2;
  const double c = std::cos(settings.cameraPitch * pi / 180), sn = std::sin(settings.cameraPitch * pi / 180);
  int measured = 0;
  for (double forward : {0.5, 0.8, 1.2, 1.8, 2.5}) {
    for (double right : {-0.6, -0.25, 0.0, 0.25, 0.6}) {
      // The ball's centre from the camera: forward, right, and down to it.
      const double up = settings.targetHeight - settings.cameraHeight;
      const cv::Point3d centre(right, -forward * sn - up * c, forward * c - up * sn);
      const cv::Mat picture = renderBall(s.rays, centre, ballDiameter);
      TargetPixels target;
      if (!wholeInPicture(picture) || !findBall(picture, target)) continue;
      ++measured;
      const TargetGeometry g = targetGeometry(s.calibration.camera, settings, target);
      SCOPED_TRACE(testing::Message() << "ball " << forward << " m ahead, " << right << " m right");
      ASSERT_TRUE(g.hasGround);
      const double distance = std::hypot(forward, right);
      EXPECT_LT(std::hypot(g.groundForward - forward, g.groundRight - right), 0.05 * distance)
          << g.groundForward << ", " << g.groundRight;
    }
  }
  EXPECT_GE(measured, 15);
}

// huepilot-tune --calibrate on a folder of PNG pictures, as a user runs it:
// its report, and a file that huepilot reads back as the camera.
TEST(CalibrateProgram, WritesTheCameraInfoOfAFolderOfPictures) {
  const Scene& s = scene();
  TempDir dir;
  const std::string folder = dir.file("boards");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  int n = 0;
  for (const cv::Mat& image : chessboardPictures(s.truth, board, square)) {
    char name[32];
    std::snprintf(name, sizeof name, "/board%02d.png", ++n);
    ASSERT_TRUE(cv::imwrite(folder + name, image));
  }
  ASSERT_TRUE(cv::imwrite(folder + "/empty.png", cv::Mat(480, 640, CV_8UC3, cv::Scalar(90, 90, 90))));
  const std::string out = dir.file("camera.yaml");
  const RunResult run = runTune({"--calibrate", folder, "--board", "9x6", "--square", "0.03", "--out", out});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("calibrate: dropped empty.png: no 9x6 chessboard found\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("calibrate: " + std::to_string(n) + " of " + std::to_string(n + 1) + " pictures used"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("RMS reprojection error 0."), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("calibrate: wrote " + out + "\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.err, "");
  CameraModel camera;
  std::string problem;
  ASSERT_TRUE(readCameraFile(out, camera, problem)) << problem;
  EXPECT_NEAR(camera.fx, s.truth.fx, 0.01 * s.truth.fx);
  EXPECT_NEAR(camera.cy, s.truth.cy, 0.01 * s.truth.cy);
  // The same pictures as a video (OpenCV's own MJPEG writer): every frame
  // of it searched, the boards found in them.
  const std::string video = dir.file("boards.avi");
  {
    cv::VideoWriter writer(video, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 5, s.truth.imageSize);
    ASSERT_TRUE(writer.isOpened());
    for (const cv::Mat& image : chessboardPictures(s.truth, board, square)) writer.write(image);
  }
  const RunResult fromVideo = runTune({"--calibrate", video, "--board", "9x6", "--square", "0.03", "--out", out});
  ASSERT_EQ(fromVideo.status, 0) << fromVideo.out << fromVideo.err;
  EXPECT_NE(fromVideo.out.find("calibrate: " + std::to_string(n) + " of " + std::to_string(n) + " pictures used"),
            std::string::npos)
      << fromVideo.out;
  // The same pictures as an image sequence: every one of them used.
  const RunResult sequence =
      runTune({"--calibrate", folder + "/board%02d.png", "--board", "9x6", "--square", "0.03", "--out", out});
  ASSERT_EQ(sequence.status, 0) << sequence.out << sequence.err;
  EXPECT_NE(sequence.out.find("calibrate: " + std::to_string(n) + " of " + std::to_string(n) + " pictures used"),
            std::string::npos)
      << sequence.out;
}

// Boards only in the middle of the picture: a calibration, with the
// warning that the edges were not seen; too few boards: none.
TEST(CalibrateProgram, WarnsOfBoardsThatCoverTooLittleAndFailsWithTooFew) {
  const Scene& s = scene();
  TempDir dir;
  const std::string folder = dir.file("boards");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  const cv::Vec3d rotations[] = {{0.3, 0, 0}, {-0.3, 0, 0}, {0, 0.3, 0}, {0, -0.3, 0.1}, {0.2, 0.2, -0.1}};
  int n = 0;
  for (const cv::Vec3d& rotation : rotations) {
    const cv::Mat image = renderChessboard(s.truth, board, square, rotation, {-0.12, -0.075, 0.9});
    ASSERT_FALSE(image.empty());
    ASSERT_TRUE(cv::imwrite(folder + "/b" + std::to_string(++n) + ".png", image));
  }
  const std::string out = dir.file("camera.yaml");
  RunResult run = runTune({"--calibrate", folder, "--board", "9x6", "--square", "0.03", "--out", out});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.err.find("calibrate: warning: only 5 pictures with the board"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("% of the picture; add pictures with the board near the edges and corners"),
            std::string::npos)
      << run.err;

  const std::string few = dir.file("few");
  ASSERT_EQ(mkdir(few.c_str(), 0755), 0);
  ASSERT_TRUE(cv::imwrite(few + "/b1.png", renderChessboard(s.truth, board, square, rotations[0], {-0.12, -0.075, 0.9})));
  run = runTune({"--calibrate", few, "--board", "9x6", "--square", "0.03", "--out", dir.file("few.yaml")});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "huepilot-tune: the board was found in 1 of 1 pictures; a calibration needs at least 3\n");
  EXPECT_NE(access(dir.file("few.yaml").c_str(), F_OK), 0);
}

}  // namespace

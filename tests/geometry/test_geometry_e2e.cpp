// huepilot with its camera's calibration, end to end: a ball rendered
// through a distorting lens, frame by frame at known places, read as an
// image sequence; --blobs-out's lines carry each target's yaw, pitch,
// range, position and ground within the bounds of the geometry, the drive
// line is the same byte for byte as without the options, and frames of
// another size than the calibration's end the run.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "geometry/camera_file.h"
#include "support/file_contents.h"
#include "support/temp_dir.h"
#include "support/test_app_support.h"
#include "synthetic_camera.h"

namespace {

using json = nlohmann::json;

const double pi = 3.14159265358979323846;
const double ballDiameter = 0.1;
// The camera 0.3 m up, its axis 20 degrees down; the balls on the floor.
const double cameraHeight = 0.3, cameraPitch = 20, ballHeight = ballDiameter / 2;
// hue 15, as synthetic_camera.h's ball colour
const std::vector<std::string> ballWindow = {"5", "25", "150", "255", "150", "255", "0"};

// The ball's centre from the camera for a place on the floor: forward and
// right of the point under the camera.
cv::Point3d onTheFloor(double forward, double right) {
  const double c = std::cos(cameraPitch * pi / 180), s = std::sin(cameraPitch * pi / 180);
  const double up = ballHeight - cameraHeight;
  return cv::Point3d(right, -forward * s - up * c, forward * c - up * s);
}

// Where the ball lies in camera frame n (1 to 19): a walk over the floor,
// near and far, left and right.
cv::Point2d placeOf(int n) { return cv::Point2d(0.5 + 0.05 * n, 0.4 * std::sin(n * 0.7)); }

std::vector<json> jsonLines(const std::string& text) {
  std::vector<json> out;
  for (const std::string& line : lines(text)) out.push_back(json::parse(line));
  return out;
}

std::vector<std::string> withWindow(std::vector<std::string> options) {
  options.insert(options.end(), ballWindow.begin(), ballWindow.end());
  return options;
}

class GeometryE2e : public testing::Test {
 protected:
  void SetUp() override {
    const CameraModel camera = syntheticCamera();
    const cv::Mat rays = pixelRays(camera);
    std::vector<cv::Mat> frames;
    for (int n = 1; n <= 19; ++n) {
      const cv::Point2d place = placeOf(n);
      frames.push_back(renderBall(rays, onTheFloor(place.x, place.y), ballDiameter));
    }
    source = writePngImages(clip.path, frames);
    calibration = work.file("camera.yaml");
    std::ofstream(calibration) << cameraInfoYaml(camera);
  }
  TempDir clip, work;
  std::string source, calibration;
};

TEST_F(GeometryE2e, BlobsOutCarriesTheTargetsGeometry) {
  const std::string out = work.file("targets.jsonl");
  const RunResult run =
      runHuepilot(withWindow({"--camera", source, "--calibration", calibration, "--target-size", "0.1",
                              "--camera-height", "0.3", "--camera-pitch", "20", "--target-height", "0.05",
                              "--blobs-out", out}),
                  RunOptions{work.path});
  EXPECT_EQ(run.status, 255) << run.err;
  const std::vector<json> frames = jsonLines(readFile(out));
  ASSERT_EQ(frames.size(), 3u) << run.err;
  for (const json& f : frames) {
    SCOPED_TRACE(f.dump());
    const int n = f["frame"];
    const cv::Point2d place = placeOf(n);
    const cv::Point3d centre = onTheFloor(place.x, place.y);
    const double range = cv::norm(centre);
    // The ball seen in this frame (the last frame's place, a track now
    // missed, comes after it with its last box and no geometry).
    const json& t = f["targets"].at(0);
    ASSERT_EQ(t["lost"], 0);
    for (std::size_t k = 1; k < f["targets"].size(); ++k) EXPECT_FALSE(f["targets"][k].contains("yaw"));
    EXPECT_NEAR(t["yaw"].get<double>(), std::atan2(centre.x, centre.z) * 180 / pi, 0.5);
    EXPECT_NEAR(t["pitch"].get<double>(), std::atan2(-centre.y, std::hypot(centre.x, centre.z)) * 180 / pi, 0.5);
    EXPECT_NEAR(t["range"].get<double>(), range, 0.03 * range);
    ASSERT_EQ(t["position"].size(), 3u);
    const cv::Point3d position(t["position"][0], t["position"][1], t["position"][2]);
    EXPECT_LT(cv::norm(position - centre), 0.03 * range);
    ASSERT_EQ(t["ground"].size(), 2u);
    EXPECT_LT(std::hypot(t["ground"][0].get<double>() - place.x, t["ground"][1].get<double>() - place.y),
              0.05 * std::hypot(place.x, place.y));
    // The fields of the line without the options keep their place and form.
    EXPECT_TRUE(t["bearing"].is_number());
    EXPECT_TRUE(f["time"].is_number());
  }
  // The drive line's bytes are the run's without the geometry.
  const RunResult plain = runHuepilot(withWindow({"--camera", source}), RunOptions{work.path});
  EXPECT_EQ(run.serial, plain.serial);
  EXPECT_FALSE(run.serial.empty());
}

// The estimate from the fields of view, without a calibration: a direction
// for every target, and no range without --target-size.
TEST_F(GeometryE2e, WithoutACalibrationTheFieldsOfViewGiveTheDirection) {
  const std::string out = work.file("targets.jsonl");
  const RunResult run = runHuepilot(withWindow({"--camera", source, "--camera-height", "0.3", "--blobs-out", out}),
                                    RunOptions{work.path});
  EXPECT_EQ(run.status, 255) << run.err;
  const std::vector<json> frames = jsonLines(readFile(out));
  ASSERT_EQ(frames.size(), 3u);
  for (const json& f : frames) {
    const json& t = f["targets"].at(0);
    EXPECT_TRUE(t["yaw"].is_number()) << t.dump();
    EXPECT_TRUE(t["pitch"].is_number()) << t.dump();
    EXPECT_FALSE(t.contains("range")) << t.dump();
    EXPECT_FALSE(t.contains("position")) << t.dump();
  }
}

TEST_F(GeometryE2e, FramesOfAnotherSizeThanTheCalibrationsEndTheRun) {
  CameraModel other = syntheticCamera();
  other.imageSize = cv::Size(1280, 960);
  const std::string file = work.file("other.yaml");
  std::ofstream(file) << cameraInfoYaml(other);
  const RunResult run =
      runHuepilot(withWindow({"--camera", source, "--calibration", file}), RunOptions{work.path});
  EXPECT_EQ(run.status, 1);
  const std::vector<std::string> err = lines(run.err);
  ASSERT_FALSE(err.empty());
  EXPECT_EQ(err.back(),
            "huepilot: the camera's pictures are 640x480, the calibration's 1280x960: calibrate at this size (or "
            "ask the camera for --size 1280x960)");
  EXPECT_EQ(commands(run.serial).size(), 0u) << "no command before the frames are known to fit";
}

}  // namespace

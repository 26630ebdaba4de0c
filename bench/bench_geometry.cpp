// The geometry's cost beside the frame it measures, on one thread:
//  - geometry/N: a 640x480 frame with N targets through the road of a frame,
//    then every target's direction, range, position and ground through a
//    distorting calibration, in the same iterations; its counters give both
//    times and their ratio (the geometry's share of a processed frame,
//    meant to stay under 2 %), also printed as a line;
//  - undistortion: the rays of a grid of pixels over the whole picture
//    through the geometry's own plumb_bob iteration, against OpenCV's
//    undistortPoints on the same pixels in the same iterations (the ratio
//    and the largest difference between their normalised points).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

#include <algorithm>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bench/baseline/sample_frames.h"
#include "geometry/target_geometry.h"
#include "track/frame_pipeline.h"

namespace {

// A wide camera module's lens, as a calibration finds it.
CameraModel benchCamera() {
  CameraModel camera;
  camera.imageSize = cv::Size(640, 480);
  camera.fx = 420, camera.fy = 423, camera.cx = 323.5, camera.cy = 236.5;
  camera.k1 = -0.28, camera.k2 = 0.08, camera.p1 = 0.0012, camera.p2 = -0.0009, camera.k3 = -0.01;
  camera.calibrated = true;
  return camera;
}

// The demo frame with its orange disc and count - 1 more, spread over it.
cv::Mat benchFrame(int count) {
  const std::vector<cv::Mat> demo = demoClipFrames(MAKE_CLIP_PATH);
  cv::Mat frame = demo.at(3).clone();
  for (int k = 1; k < count; ++k) {
    cv::circle(frame, cv::Point(60 + (k % 4) * 160, 80 + (k / 4) * 300), 12 + 3 * k, cv::Scalar(0, 140, 255),
               cv::FILLED);
  }
  return frame;
}

double seconds(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

void BM_geometry(benchmark::State& state) {
  cv::setNumThreads(1);
  const cv::Mat frame = benchFrame(static_cast<int>(state.range(0)));
  FramePipeline pipeline;
  setUpFramePipeline(pipeline, frame.size(), demoWindow);
  GeometrySettings settings;
  settings.camera = benchCamera();
  settings.targetSize = 0.1;
  settings.cameraHeight = 0.3;
  settings.cameraPitch = 15;
  double frameSeconds = 0, geometrySeconds = 0;
  std::size_t targets = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(processFrame(pipeline, frame));
    frameSeconds += seconds(start);
    start = std::chrono::steady_clock::now();
    for (const auto& entry : pipeline.blobs) {
      const CvBlob& blob = *entry.second;
      TargetPixels target;
      target.centroid = cv::Point2d(blob.centroid.x, blob.centroid.y);
      target.minx = static_cast<int>(blob.minx), target.maxx = static_cast<int>(blob.maxx);
      target.miny = static_cast<int>(blob.miny), target.maxy = static_cast<int>(blob.maxy);
      target.area = blob.area;
      benchmark::DoNotOptimize(targetGeometry(settings.camera, settings, target));
    }
    geometrySeconds += seconds(start);
    targets = pipeline.blobs.size();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["targets"] = static_cast<double>(targets);
  state.counters["frame_us"] = 1e6 * frameSeconds / n;
  state.counters["geometry_us"] = 1e6 * geometrySeconds / n;
  state.counters["ratio"] = geometrySeconds / frameSeconds;
  std::printf("geometry of %zu targets: %.2f us against the frame's %.1f us: ratio %.4f\n", targets,
              1e6 * geometrySeconds / n, 1e6 * frameSeconds / n, geometrySeconds / frameSeconds);
}

BENCHMARK(BM_geometry)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMicrosecond);

void BM_undistortion(benchmark::State& state) {
  const CameraModel camera = benchCamera();
  std::vector<cv::Point2d> pixels;
  for (int y = 0; y < 480; y += 16) {
    for (int x = 0; x < 640; x += 16) pixels.emplace_back(x, y);
  }
  const cv::Mat matrix = (cv::Mat_<double>(3, 3) << camera.fx, 0, camera.cx, 0, camera.fy, camera.cy, 0, 0, 1);
  const cv::Mat distortion = (cv::Mat_<double>(1, 5) << camera.k1, camera.k2, camera.p1, camera.p2, camera.k3);
  std::vector<cv::Point2d> ours(pixels.size()), opencv;
  double oursSeconds = 0, opencvSeconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    for (std::size_t k = 0; k < pixels.size(); ++k) ours[k] = undistortedPoint(camera, pixels[k]);
    benchmark::DoNotOptimize(ours.data());
    oursSeconds += seconds(start);
    start = std::chrono::steady_clock::now();
    // OpenCV's default: five steps, which leaves the corners of a strongly
    // distorting lens short; the count that reaches the same points.
    cv::undistortPoints(pixels, opencv, matrix, distortion, cv::noArray(), cv::noArray(),
                        cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 100, 1e-9));
    benchmark::DoNotOptimize(opencv.data());
    opencvSeconds += seconds(start);
  }
  double worst = 0;
  for (std::size_t k = 0; k < pixels.size(); ++k) worst = std::max(worst, cv::norm(ours[k] - opencv[k]));
  state.counters["points"] = static_cast<double>(pixels.size());
  state.counters["ours_us"] = 1e6 * oursSeconds / static_cast<double>(state.iterations());
  state.counters["opencv_us"] = 1e6 * opencvSeconds / static_cast<double>(state.iterations());
  state.counters["ratio"] = oursSeconds / opencvSeconds;
  state.counters["largest_difference"] = worst;
  std::printf("undistortion of %zu points: %.1f us against OpenCV's %.1f us: ratio %.3f, largest difference %.2g\n",
              pixels.size(), 1e6 * oursSeconds / static_cast<double>(state.iterations()),
              1e6 * opencvSeconds / static_cast<double>(state.iterations()), oursSeconds / opencvSeconds, worst);
}

BENCHMARK(BM_undistortion)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

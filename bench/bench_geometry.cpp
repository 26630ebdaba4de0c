// The geometry's cost beside the frame it measures, on one thread:
//  - geometry/N: a 640x480 frame with N targets through the road of a frame,
//    then every target's direction, range, position and ground through a
//    distorting calibration, in the same iterations; its counters give both
//    times and their ratio (the geometry's share of a processed frame,
//    meant to stay under 2 %), also printed as a line.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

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

}  // namespace

BENCHMARK_MAIN();

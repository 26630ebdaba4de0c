// The rewind's cost per processed frame: what the loop does (one copy of
// the frame into the hand-over slot) against what the recorder thread does
// for it (the lossless PNG), and that against zlib level 1 with its usual
// strategy, in the same run. A 640x480 frame of the sample clip with camera
// noise added.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "rewind/rewind_buffer.h"

namespace {

// A textured scene with an orange disc and noise of a few levels, as a
// camera gives it.
cv::Mat cameraLikeFrame() {
  cv::Mat frame(480, 640, CV_8UC3), noise(480, 640, CV_8UC3);
  cv::RNG rng(20261220);
  rng.fill(frame, cv::RNG::UNIFORM, 40, 200);
  cv::GaussianBlur(frame, frame, cv::Size(9, 9), 0);
  cv::circle(frame, cv::Point(420, 300), 26, cv::Scalar(0, 140, 255), cv::FILLED);
  rng.fill(noise, cv::RNG::NORMAL, 0, 4);
  frame += noise;
  return frame;
}

void BM_handOverCopy(benchmark::State& state) {
  const cv::Mat frame = cameraLikeFrame();
  cv::Mat slot;
  for (auto _ : state) {
    frame.copyTo(slot);
    benchmark::DoNotOptimize(slot.data);
  }
}

void BM_recorderPng(benchmark::State& state) {
  const cv::Mat frame = cameraLikeFrame();
  std::vector<unsigned char> png;
  for (auto _ : state) {
    encodeRewindFrame(frame, png);
    benchmark::DoNotOptimize(png.data());
  }
  state.counters["bytes"] = static_cast<double>(png.size());
}

void BM_pngLevel1(benchmark::State& state) {
  const cv::Mat frame = cameraLikeFrame();
  std::vector<unsigned char> png;
  const std::vector<int> parameters = {cv::IMWRITE_PNG_COMPRESSION, 1};
  for (auto _ : state) {
    cv::imencode(".png", frame, png, parameters);
    benchmark::DoNotOptimize(png.data());
  }
  state.counters["bytes"] = static_cast<double>(png.size());
}

// The recorder's PNG before libpng wrote it: OpenCV's default settings.
void BM_opencvDefaultPng(benchmark::State& state) {
  const cv::Mat frame = cameraLikeFrame();
  std::vector<unsigned char> png;
  for (auto _ : state) {
    cv::imencode(".png", frame, png);
    benchmark::DoNotOptimize(png.data());
  }
  state.counters["bytes"] = static_cast<double>(png.size());
}

}  // namespace

BENCHMARK(BM_handOverCopy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_recorderPng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_pngLevel1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_opencvDefaultPng)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();

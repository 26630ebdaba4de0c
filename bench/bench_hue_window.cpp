// The colour window's mask of a 640x480 HSV image: the wrapped hue window
// (hue >= 170 or hue <= 10) in one pass against the plain window and
// against the straightforward OpenCV form of the wrap, two range tests and
// an OR, in the same run.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "track/frame_pipeline.h"

namespace {

// Every hue, saturation and value in random pixels, converted as the
// pipeline converts a camera frame.
cv::Mat makeHsv() {
  cv::Mat bgr(480, 640, CV_8UC3), hsv;
  cv::RNG rng(2024);
  rng.fill(bgr, cv::RNG::UNIFORM, 0, 256);
  cv::cvtColor(bgr, hsv, cv::COLOR_BGR2HSV);
  return hsv;
}

void BM_plainWindow(benchmark::State& state) {
  const cv::Mat hsv = makeHsv();
  cv::Mat mask(hsv.size(), CV_8UC1);
  ColourWindow window = {10, 170, 100, 255, 80, 255};
  for (auto _ : state) {
    colourWindowMask(hsv, window, mask);
    benchmark::DoNotOptimize(mask.data);
  }
}

void BM_wrappedWindow(benchmark::State& state) {
  const cv::Mat hsv = makeHsv();
  cv::Mat mask(hsv.size(), CV_8UC1);
  ColourWindow window = {170, 10, 100, 255, 80, 255};
  window.hueWrap = true;
  for (auto _ : state) {
    colourWindowMask(hsv, window, mask);
    benchmark::DoNotOptimize(mask.data);
  }
}

void BM_wrappedWindowTwoRangesAndOr(benchmark::State& state) {
  const cv::Mat hsv = makeHsv();
  cv::Mat mask(hsv.size(), CV_8UC1), high(hsv.size(), CV_8UC1), low(hsv.size(), CV_8UC1);
  for (auto _ : state) {
    cv::inRange(hsv, cv::Scalar(170, 100, 80), cv::Scalar(255, 255, 255), high);
    cv::inRange(hsv, cv::Scalar(0, 100, 80), cv::Scalar(10, 255, 255), low);
    cv::bitwise_or(high, low, mask);
    benchmark::DoNotOptimize(mask.data);
  }
}

BENCHMARK(BM_plainWindow);
BENCHMARK(BM_wrappedWindow);
BENCHMARK(BM_wrappedWindowTwoRangesAndOr);

}  // namespace

BENCHMARK_MAIN();

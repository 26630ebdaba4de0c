// Several colour signatures and the tracker, on one thread:
//  - signatures/N: a 640x480 frame through N signatures whose windows all
//    find pixels, against the one-window frame in the same iterations (its
//    counters give both times and the ratio, also printed as a line);
//  - association/N: the tracker's step for N blobs moving a little each
//    frame;
//  - region/S/P: the frame through S signatures tested in its lower P
//    percent (--region, the floor ahead), against the whole frame in the
//    same iterations, as a ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bench/baseline/sample_frames.h"
#include "targets/target_tracker.h"
#include "track/frame_pipeline.h"
#include "track/signature_frame.h"

namespace {

struct Signature {
  cv::Scalar colour;  // blue, green, red
  ColourWindow window;
};

ColourWindow wrapped(unsigned h0, unsigned h1, unsigned s0, unsigned s1, unsigned v0, unsigned v1) {
  ColourWindow w = {h0, h1, s0, s1, v0, v1};
  w.hueWrap = true;
  return w;
}

// The demo's orange and seven more colours, each with a window round it.
const Signature signatures[] = {
    {cv::Scalar(0, 140, 255), demoWindow},
    {cv::Scalar(255, 60, 40), wrapped(110, 125, 150, 255, 120, 255)},  // blue
    {cv::Scalar(40, 200, 40), wrapped(50, 70, 150, 255, 120, 255)},    // green
    {cv::Scalar(200, 40, 160), wrapped(140, 155, 150, 255, 120, 255)}, // purple
    {cv::Scalar(30, 230, 230), wrapped(25, 35, 150, 255, 120, 255)},   // yellow
    {cv::Scalar(230, 230, 30), wrapped(85, 95, 150, 255, 120, 255)},   // cyan
    {cv::Scalar(40, 30, 220), wrapped(175, 3, 150, 255, 120, 255)},    // red, round 0
    {cv::Scalar(160, 40, 230), wrapped(160, 170, 150, 255, 120, 255)}, // pink
};

// The demo frame with six more orange discs, and two discs of each other
// colour.
const cv::Mat& benchFrame() {
  static const cv::Mat frame = [] {
    const std::vector<cv::Mat> demo = demoClipFrames(MAKE_CLIP_PATH);
    cv::Mat f = severalTargetsFrame(demo.at(3));
    for (int k = 1; k < 8; ++k) {
      cv::circle(f, cv::Point(40 + 80 * k - 30, 60), 18, signatures[k].colour, cv::FILLED);
      cv::circle(f, cv::Point(40 + 80 * k - 60, 420), 25, signatures[k].colour, cv::FILLED);
    }
    return f;
  }();
  return frame;
}

double seconds(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

void BM_signatures(benchmark::State& state) {
  cv::setNumThreads(1);
  const int count = static_cast<int>(state.range(0));
  const cv::Mat& frame = benchFrame();
  FramePipeline one, many;
  setUpFramePipeline(one, frame.size(), signatures[0].window);
  setUpFramePipeline(many, frame.size(), signatures[0].window);
  std::vector<ColourWindow> more;
  for (int k = 1; k < count; ++k) more.push_back(signatures[k].window);
  SignatureFrame set;
  setUpSignatureFrame(set, many, more);
  double oneSeconds = 0, manySeconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(processFrame(one, frame));
    oneSeconds += seconds(start);
    start = std::chrono::steady_clock::now();
    processSignatures(many, set, frame);
    benchmark::DoNotOptimize(set.blobs.data());
    manySeconds += seconds(start);
  }
  for (int k = 1; k <= count; ++k) {
    if (signatureBlobs(many, set, k).empty()) state.SkipWithError("a window found nothing");
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["one_window_us"] = 1e6 * oneSeconds / n;
  state.counters["signatures_us"] = 1e6 * manySeconds / n;
  state.counters["ratio"] = manySeconds / oneSeconds;
  std::printf("signatures %d: %.1f us against one window %.1f us: ratio %.3f\n", count, 1e6 * manySeconds / n,
              1e6 * oneSeconds / n, manySeconds / oneSeconds);
}

BENCHMARK(BM_signatures)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMicrosecond);

void BM_region(benchmark::State& state) {
  cv::setNumThreads(1);
  const int count = static_cast<int>(state.range(0));
  const int percent = static_cast<int>(state.range(1));
  const cv::Mat& frame = benchFrame();
  FramePipeline whole, part;
  setUpFramePipeline(whole, frame.size(), signatures[0].window);
  setUpFramePipeline(part, frame.size(), signatures[0].window);
  const int rows = frame.rows * percent / 100;
  part.region = cv::Rect(0, frame.rows - rows, frame.cols, rows);
  std::vector<ColourWindow> more;
  for (int k = 1; k < count; ++k) more.push_back(signatures[k].window);
  SignatureFrame wholeSet, partSet;
  setUpSignatureFrame(wholeSet, whole, more);
  setUpSignatureFrame(partSet, part, more);
  double wholeSeconds = 0, partSeconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    processSignatures(whole, wholeSet, frame);
    benchmark::DoNotOptimize(whole.blobs.size());
    wholeSeconds += seconds(start);
    start = std::chrono::steady_clock::now();
    processSignatures(part, partSet, frame);
    benchmark::DoNotOptimize(part.blobs.size());
    partSeconds += seconds(start);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["whole_us"] = 1e6 * wholeSeconds / n;
  state.counters["region_us"] = 1e6 * partSeconds / n;
  state.counters["ratio"] = partSeconds / wholeSeconds;
  std::printf("region, %d signatures, lower %d%%: %.1f us against the whole frame %.1f us: ratio %.3f\n", count,
              percent, 1e6 * partSeconds / n, 1e6 * wholeSeconds / n, partSeconds / wholeSeconds);
}

BENCHMARK(BM_region)->Args({1, 50})->Args({1, 25})->Args({4, 50})->Args({4, 25})->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// N blobs of 4 signatures on a grid, each moving a few pixels per frame,
// through the tracker frame after frame (each iteration one frame).
void BM_association(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  std::vector<TargetReport> base(static_cast<std::size_t>(count));
  for (int k = 0; k < count; ++k) {
    TargetReport& t = base[static_cast<std::size_t>(k)];
    t.signature = 1 + k % 4;
    t.centroid = CvPoint2D64f{40.0 + 70 * (k % 8), 40.0 + 100 * (k / 8)};
    t.area = 400 + 10 * k;
  }
  TrackerState tracker;
  std::vector<TargetReport> frame;
  long n = 0;
  for (auto _ : state) {
    frame = base;
    for (TargetReport& t : frame) {
      t.centroid.x += 3 * std::sin(0.1 * n + t.area);
      t.centroid.y += 3 * std::cos(0.1 * n + t.area);
    }
    benchmark::DoNotOptimize(trackTargets(tracker, frame));
    ++n;
  }
  if (n > 1 && frame.back().age != n) state.SkipWithError("the blobs were not followed");
}

BENCHMARK(BM_association)->Arg(8)->Arg(32)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

// Labelling a camera-sized mask: cvLabel against what one would write with
// OpenCV alone (connected components with statistics, 4-connectivity), on
// the same masks in the same run.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/core/core_c.h>
#include <opencv2/imgproc.hpp>

#include "blob.h"

namespace {

enum MaskKind { kTargets = 0, kNoise = 1, kFull = 2 };

// A 640x480 mask as the tracking loop sees one: a few smoothed targets, or
// salt noise (many tiny blobs, the worst case), or all foreground.
cv::Mat makeMask(int kind) {
  cv::Mat mask(480, 640, CV_8UC1, cv::Scalar(0));
  cv::RNG rng(12345);
  if (kind == kTargets) {
    for (int i = 0; i < 6; ++i) {
      cv::circle(mask, cv::Point(rng.uniform(40, 600), rng.uniform(40, 440)), rng.uniform(10, 60), cv::Scalar(255),
                 cv::FILLED);
    }
    cv::medianBlur(mask, mask, 7);
    cv::GaussianBlur(mask, mask, cv::Size(9, 9), 0, 0, cv::BORDER_REPLICATE);
  } else if (kind == kNoise) {
    rng.fill(mask, cv::RNG::UNIFORM, 0, 256);
    cv::threshold(mask, mask, 200, 255, cv::THRESH_BINARY);
  } else {
    mask.setTo(255);
  }
  return mask;
}

const char* kindName(int kind) { return kind == kTargets ? "targets" : kind == kNoise ? "noise" : "full"; }

void releaseBlobs(CvBlobs& blobs) {
  for (auto& entry : blobs) delete entry.second;
  blobs.clear();
}

void BM_cvLabel(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  cv::Mat mask = makeMask(kind);
  IplImage maskHeader = cvIplImage(mask);
  IplImage* labels = cvCreateImage(cvSize(mask.cols, mask.rows), IPL_DEPTH_LABEL, 1);
  CvBlobs blobs;
  for (auto _ : state) {
    benchmark::DoNotOptimize(cvLabel(&maskHeader, labels, blobs));
  }
  state.counters["blobs"] = static_cast<double>(blobs.size());
  state.SetLabel(kindName(kind));
  releaseBlobs(blobs);
  cvReleaseImage(&labels);
}

void BM_OpenCVConnectedComponents(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  cv::Mat mask = makeMask(kind);
  cv::Mat labels, stats, centroids;
  int count = 0;
  for (auto _ : state) {
    count = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 4, CV_32S);
    benchmark::DoNotOptimize(count);
  }
  state.counters["blobs"] = count - 1;
  state.SetLabel(kindName(kind));
}

}  // namespace

BENCHMARK(BM_cvLabel)->DenseRange(kTargets, kFull)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenCVConnectedComponents)->DenseRange(kTargets, kFull)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();

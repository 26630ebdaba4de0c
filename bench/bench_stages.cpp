// The road of one processed frame, stage by stage and whole, each against
// its straightforward or OpenCV form in the same run: the mask median
// against cv::medianBlur, cvLabel against the first per-pixel labeller,
// OpenCV's connected components (one thread and its default threads) and
// the floor of clearing a label image and reading the mask once, the
// rendering against the first paint pass, the colour window's interval
// tables against cvtColor + inRange and against the 2 MiB table of every
// colour the pipeline had before (their use and their build), and
// processFrame against the first road of a frame, with and without the
// debug snapshots. After the runs, a table of ratios. Everything runs on one thread except OpenCV's
// labeller with its default threads.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/core_c.h>
#include <opencv2/imgproc.hpp>

#include "bench/baseline/baseline_blob.h"
#include "bench/baseline/baseline_frame.h"
#include "bench/baseline/baseline_snapshot.h"
#include "blob.h"
#include "track/frame_pipeline.h"
#include "track/colour_window_table.h"
#include "track/row_kernels.h"
#include "track/mask_gaussian.h"
#include "track/mask_median.h"
#include "bench/baseline/sample_frames.h"
#include "io/snapshot.h"
#include "full_colour_table.h"

// Every operator new of the process is counted, so that the benchmarks can
// show the allocations per frame.
namespace {
std::atomic<std::size_t> allocationCount{0};
}

void* operator new(std::size_t size) {
  allocationCount.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  allocationCount.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// The replacements pair malloc with free, which the compiler cannot see.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

// A sample of frames (or masks) that a benchmark cycles through.
const char* const sampleNames[] = {"demo", "several", "noise"};

struct Samples {
  std::vector<cv::Mat> frames[3];       // colour frames
  std::vector<cv::Mat> windowMasks[3];  // the colour window's 0/255 masks, before the median
  std::vector<cv::Mat> labelMasks[3];   // what cvLabel is timed on: smoothed masks; raw 50 % noise
};

void releaseBlobs(CvBlobs& blobs) {
  for (auto& entry : blobs) delete entry.second;
  blobs.clear();
}

const Samples& samples() {
  static const Samples s = [] {
    Samples s;
    const std::vector<cv::Mat> demo = demoClipFrames(MAKE_CLIP_PATH);
    if (demo.empty()) {
      std::fprintf(stderr, "huepilot-bench: could not make the demo clip with %s\n", MAKE_CLIP_PATH);
      std::exit(1);
    }
    s.frames[0] = demo;
    s.frames[1] = {severalTargetsFrame(demo[3])};
    s.frames[2] = {noiseFrame()};
    for (int k = 0; k < 3; ++k) {
      FramePipeline pipeline;
      setUpFramePipeline(pipeline, s.frames[k][0].size(), demoWindow);
      for (const cv::Mat& frame : s.frames[k]) {
        cv::Mat hsv, mask;
        cv::cvtColor(frame, hsv, cv::COLOR_BGR2HSV);
        cv::inRange(hsv, cv::Scalar(8, 150, 120), cv::Scalar(24, 255, 255), mask);
        s.windowMasks[k].push_back(mask);
        baselineProcessFrame(pipeline, frame);
        if (k < 2) s.labelMasks[k].push_back(pipeline.mask.clone());
      }
    }
    cv::Mat noise(480, 640, CV_8UC1);
    cv::RNG rng(12345);
    rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
    cv::threshold(noise, noise, 127, 255, cv::THRESH_BINARY);
    s.labelMasks[2] = {noise};
    return s;
  }();
  return s;
}

void countAllocations(benchmark::State& state, std::size_t before) {
  state.counters["allocs/iter"] =
      benchmark::Counter(static_cast<double>(allocationCount.load() - before), benchmark::Counter::kAvgIterations);
}

// --- Median -----------------------------------------------------------------

void medianBench(benchmark::State& state, int sample, bool binary) {
  const std::vector<cv::Mat>& masks = samples().windowMasks[sample];
  cv::Mat out(masks[0].size(), CV_8UC1);
  std::size_t i = 0;
  const std::size_t before = allocationCount.load();
  for (auto _ : state) {
    const cv::Mat& mask = masks[i++ % masks.size()];
    if (binary) {
      binaryMaskMedian7(mask, out);
    } else {
      cv::medianBlur(mask, out, 7);
    }
    benchmark::DoNotOptimize(out.data);
  }
  countAllocations(state, before);
}

// --- Labelling --------------------------------------------------------------

enum class Labeller { baseline, library, opencvOneThread, opencvThreads, floor };

void labelBench(benchmark::State& state, int sample, Labeller labeller) {
  const std::vector<cv::Mat>& masks = samples().labelMasks[sample];
  std::vector<IplImage> headers;
  for (const cv::Mat& m : masks) headers.push_back(cvIplImage(m));
  cv::Mat labelMat(masks[0].size(), CV_32FC1);
  IplImage labels = cvIplImage(labelMat);
  cv::Mat ccLabels, stats, centroids;
  CvBlobs blobs;
  std::size_t blobCount = 0, i = 0;
  if (labeller == Labeller::opencvThreads) cv::setNumThreads(-1);
  const std::size_t before = allocationCount.load();
  for (auto _ : state) {
    const std::size_t k = i++ % masks.size();
    switch (labeller) {
      case Labeller::baseline:
        benchmark::DoNotOptimize(baselineLabel(&headers[k], &labels, blobs));
        blobCount = blobs.size();
        break;
      case Labeller::library:
        benchmark::DoNotOptimize(cvLabel(&headers[k], &labels, blobs));
        blobCount = blobs.size();
        break;
      case Labeller::opencvOneThread:
      case Labeller::opencvThreads:
        blobCount = cv::connectedComponentsWithStats(masks[k], ccLabels, stats, centroids, 4, CV_32S) - 1;
        break;
      case Labeller::floor: {
        // Clear the label image row by row (as cvLabel writes it), read
        // every mask byte once.
        for (int y = 0; y < labelMat.rows; ++y) std::memset(labelMat.ptr(y), 0, labelMat.cols * labelMat.elemSize());
        uint64_t any = 0;
        for (int y = 0; y < masks[k].rows; ++y) {
          const uchar* row = masks[k].ptr(y);
          for (int x = 0; x + 8 <= masks[k].cols; x += 8) {
            uint64_t word;
            std::memcpy(&word, row + x, sizeof word);
            any |= word;
          }
        }
        benchmark::DoNotOptimize(any);
        benchmark::ClobberMemory();
        break;
      }
    }
  }
  countAllocations(state, before);
  if (labeller == Labeller::opencvThreads) cv::setNumThreads(1);
  state.counters["blobs"] = static_cast<double>(blobCount);
  releaseBlobs(blobs);
}

// --- Rendering --------------------------------------------------------------

void renderBench(benchmark::State& state, int sample, bool library) {
  const Samples& s = samples();
  const std::vector<cv::Mat>& masks = s.labelMasks[sample];
  struct Labelled {
    cv::Mat labels;
    CvBlobs blobs;
  };
  std::vector<Labelled> labelled(masks.size());
  for (std::size_t k = 0; k < masks.size(); ++k) {
    IplImage mask = cvIplImage(masks[k]);
    labelled[k].labels.create(masks[k].size(), CV_32FC1);
    IplImage labels = cvIplImage(labelled[k].labels);
    cvLabel(&mask, &labels, labelled[k].blobs);
  }
  // The frame's labels are rendered from one buffer, fresh in the cache as
  // cvLabel leaves it in a processed frame.
  cv::Mat current(masks[0].size(), CV_32FC1);
  IplImage currentImage = cvIplImage(current);
  cv::Mat frame = s.frames[sample][0].clone();
  IplImage frameImage = cvIplImage(frame);
  std::size_t i = 0;
  const std::size_t before = allocationCount.load();
  for (auto _ : state) {
    state.PauseTiming();
    Labelled& l = labelled[i++ % labelled.size()];
    // Row by row, as cvLabel writes it: one large copy may bypass the cache.
    for (int y = 0; y < current.rows; ++y) std::memcpy(current.ptr(y), l.labels.ptr(y), current.cols * 4);
    // The axes need the central moments, computed once per record.
    for (auto& entry : l.blobs) entry.second->centralMoments = false;
    state.ResumeTiming();
    if (library) {
      cvRenderBlobs(&currentImage, l.blobs, &frameImage, &frameImage, renderMode, 1.0);
    } else {
      baselineRenderBlobs(&currentImage, l.blobs, &frameImage, &frameImage, renderMode, 1.0);
    }
    benchmark::DoNotOptimize(frame.data);
  }
  countAllocations(state, before);
  for (Labelled& l : labelled) releaseBlobs(l.blobs);
}

// --- Stages left to OpenCV, on the demo frames -------------------------------

enum class Stage { copy, cvtColor, inRange, gaussian, colourTable, fullColourTable, gaussianAround };

void stageBench(benchmark::State& state, Stage stage) {
  const Samples& s = samples();
  const std::vector<cv::Mat>& frames = s.frames[0];
  cv::Mat working(frames[0].size(), CV_8UC3), hsv(frames[0].size(), CV_8UC3), mask(frames[0].size(), CV_8UC1);
  std::vector<cv::Mat> hsvs, medians;
  for (std::size_t k = 0; k < frames.size(); ++k) {
    cv::Mat h, m;
    cv::cvtColor(frames[k], h, cv::COLOR_BGR2HSV);
    hsvs.push_back(h);
    cv::medianBlur(s.windowMasks[0][k], m, 7);
    medians.push_back(m);
  }
  std::vector<cv::Rect> boxes;
  for (const cv::Mat& m : s.windowMasks[0]) {
    cv::Mat median;
    cv::Rect box;
    binaryMaskMedian7(m, median, &box);
    boxes.push_back(box);
  }
  ColourWindowTable table;
  buildColourWindowTable(table, demoWindow);
  const std::vector<uint64_t> fullTable = buildFullColourTable(demoWindow);
  std::size_t i = 0;
  const std::size_t before = allocationCount.load();
  for (auto _ : state) {
    const std::size_t k = i++ % frames.size();
    switch (stage) {
      case Stage::colourTable:
        colourWindowTableMask(frames[k], table, mask);
        break;
      case Stage::fullColourTable:
        fullColourTableMask(frames[k], fullTable, mask);
        break;
      case Stage::gaussianAround:
        medians[k].copyTo(mask);
        gaussianBlurAround(mask, boxes[k], 9);
        break;
      case Stage::copy:
        frames[k].copyTo(working);
        break;
      case Stage::cvtColor:
        cv::cvtColor(frames[k], hsv, cv::COLOR_BGR2HSV);
        break;
      case Stage::inRange:
        cv::inRange(hsvs[k], cv::Scalar(8, 150, 120), cv::Scalar(24, 255, 255), mask);
        break;
      case Stage::gaussian:
        cv::GaussianBlur(medians[k], mask, cv::Size(9, 9), 0, 0, cv::BORDER_REPLICATE);
        break;
    }
    benchmark::DoNotOptimize(working.data);
    benchmark::DoNotOptimize(hsv.data);
    benchmark::DoNotOptimize(mask.data);
  }
  countAllocations(state, before);
}

// --- The colour stage against the memory floor, form by form -------------

// Each colour-stage benchmark's ratios to the floor, one per run (the
// warm-up's and every repetition's), by the benchmark's name.
std::map<std::string, std::vector<double>>& colourStageRatios() {
  static std::map<std::string, std::vector<double>> ratios;
  return ratios;
}

// The colour stage as processFrame runs it, the colour window's mask and,
// with copy (when the blob picture is drawn), the copy into the working
// image, a row at a time, with the row kernel of one form; and the memory
// floor, a memcpy of the frame and a memset of the mask (the same sizes),
// one after the other in every iteration, so that a burst of load on a
// shared machine falls on both: the counters give both times and their
// ratio.
void colourStageBench(benchmark::State& state, int sample, RowKernelForm form, bool copy, const std::string& name) {
  const std::vector<cv::Mat>& frames = samples().frames[sample];
  cv::Mat working(frames[0].size(), CV_8UC3), mask(frames[0].size(), CV_8UC1);
  ColourWindowTable table;
  buildColourWindowTable(table, demoWindow);
  const RowKernels kernels = rowKernelsOf(form);
  const std::size_t rowBytes = static_cast<std::size_t>(frames[0].cols) * 3;
  auto stage = [&](const cv::Mat& frame) {
    for (int y = 0; y < frame.rows; ++y) {
      if (copy) std::memcpy(working.ptr(y), frame.ptr(y), rowBytes);
      kernels.colourWindowRow(frame.ptr(y), frame.cols, table.intervals, mask.ptr(y));
    }
  };
  auto floor = [&](const cv::Mat& frame) {
    std::memcpy(working.data, frame.data, rowBytes * frame.rows);
    std::memset(mask.data, 0, mask.total());
  };
  double stageSeconds = 0, floorSeconds = 0;
  std::size_t i = 0;
  for (auto _ : state) {
    const cv::Mat& frame = frames[i++ % frames.size()];
    // In turn first and second, so that neither finds the frame in the
    // cache more often.
    for (int turn = 0; turn < 2; ++turn) {
      const bool floorNow = (turn == 0) == (i % 2 == 0);
      const auto start = std::chrono::steady_clock::now();
      if (floorNow) floor(frame); else stage(frame);
      benchmark::DoNotOptimize(working.data);
      benchmark::DoNotOptimize(mask.data);
      (floorNow ? floorSeconds : stageSeconds) += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["stage_us"] = 1e6 * stageSeconds / n;
  state.counters["floor_us"] = 1e6 * floorSeconds / n;
  state.counters["ratio"] = stageSeconds / floorSeconds;
  colourStageRatios()[name].push_back(stageSeconds / floorSeconds);
}

const RowKernelForm colourForms[] = {RowKernelForm::portable, RowKernelForm::sse2, RowKernelForm::avx2,
                                     RowKernelForm::neon};

// --- Building the colour window's table (before the first frame) ----------

// A window another than the last each time, so that nothing is kept.
void buildBench(benchmark::State& state, bool full) {
  ColourWindow window = demoWindow;
  ColourWindowTable table;
  for (auto _ : state) {
    window.sMin = window.sMin == 150 ? 151 : 150;
    if (full) {
      benchmark::DoNotOptimize(buildFullColourTable(window).data());
    } else {
      buildColourWindowTable(table, window);
      benchmark::DoNotOptimize(&table);
    }
  }
}

// --- The whole frame --------------------------------------------------------

struct SnapshotDir {
  SnapshotDir() {
    char pattern[] = "/tmp/huepilot-bench-XXXXXX";
    if (mkdtemp(pattern) != nullptr) path = pattern;
    maskName = path + "/segmented-smooth.jpg";
    blobName = path + "/blob.jpg";
  }
  ~SnapshotDir() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
  std::string path, maskName, blobName;
};

void frameBench(benchmark::State& state, int sample, bool library, bool debug) {
  const std::vector<cv::Mat>& frames = samples().frames[sample];
  FramePipeline pipeline;
  setUpFramePipeline(pipeline, frames[0].size(), demoWindow);
  SnapshotDir dir;
  std::vector<char> maskName(dir.maskName.begin(), dir.maskName.end()), blobName(dir.blobName.begin(), dir.blobName.end());
  maskName.push_back('\0');
  blobName.push_back('\0');
  // One frame first, so that the steady state is timed.
  processFrame(pipeline, frames[0]);
  std::size_t i = 0;
  const std::size_t before = allocationCount.load();
  for (auto _ : state) {
    const cv::Mat& frame = frames[i++ % frames.size()];
    const CvBlob* chosen = library ? processFrame(pipeline, frame) : baselineProcessFrame(pipeline, frame);
    benchmark::DoNotOptimize(chosen);
    if (debug) {
      cv::Mat& m = pipeline.mask;
      cv::Mat& w = pipeline.working;
      if (library) {
        jpegWrite(m.data, 1, maskName.data(), m.cols, m.rows, static_cast<int>(m.step));
        jpegWrite(w.data, 3, blobName.data(), w.cols, w.rows, static_cast<int>(w.step));
      } else {
        baselineJpegWrite(m.data, 1, maskName.data(), m.cols, m.rows, static_cast<int>(m.step));
        baselineJpegWrite(w.data, 3, blobName.data(), w.cols, w.rows, static_cast<int>(w.step));
      }
    }
  }
  countAllocations(state, before);
  state.counters["blobs"] = static_cast<double>(pipeline.blobs.size());
}

// --- Registration and the table of ratios -----------------------------------

void registerAll() {
  for (int k = 0; k < 3; ++k) {
    const std::string n = sampleNames[k];
    benchmark::RegisterBenchmark(("median/opencv/" + n).c_str(), medianBench, k, false);
    benchmark::RegisterBenchmark(("median/binary/" + n).c_str(), medianBench, k, true);
  }
  for (int k = 0; k < 3; ++k) {
    const std::string n = sampleNames[k];
    benchmark::RegisterBenchmark(("label/baseline/" + n).c_str(), labelBench, k, Labeller::baseline);
    benchmark::RegisterBenchmark(("label/cvLabel/" + n).c_str(), labelBench, k, Labeller::library);
    benchmark::RegisterBenchmark(("label/opencv-1-thread/" + n).c_str(), labelBench, k, Labeller::opencvOneThread);
    benchmark::RegisterBenchmark(("label/opencv-default-threads/" + n).c_str(), labelBench, k,
                                 Labeller::opencvThreads)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("label/floor/" + n).c_str(), labelBench, k, Labeller::floor);
  }
  for (int k = 0; k < 3; ++k) {
    const std::string n = sampleNames[k];
    benchmark::RegisterBenchmark(("render/baseline/" + n).c_str(), renderBench, k, false);
    benchmark::RegisterBenchmark(("render/cvRenderBlobs/" + n).c_str(), renderBench, k, true);
  }
  benchmark::RegisterBenchmark("stage/copy/demo", stageBench, Stage::copy);
  benchmark::RegisterBenchmark("stage/cvtColor/demo", stageBench, Stage::cvtColor);
  benchmark::RegisterBenchmark("stage/inRange/demo", stageBench, Stage::inRange);
  benchmark::RegisterBenchmark("stage/GaussianBlur/demo", stageBench, Stage::gaussian);
  benchmark::RegisterBenchmark("stage/colour-table/demo", stageBench, Stage::colourTable);
  benchmark::RegisterBenchmark("stage/colour-table-2mib/demo", stageBench, Stage::fullColourTable);
  for (int k = 0; k < 3; ++k) {
    const std::string n = sampleNames[k];
    for (RowKernelForm form : colourForms) {
      if (!rowKernelFormRuns(form)) continue;
      for (const bool copy : {false, true}) {
        const std::string kind = copy ? "with-copy/" : "mask/";
        const std::string name = "colour-stage/" + kind + rowKernelFormName(form) + "/" + n;
        const std::string label = "colour stage " + n + (copy ? ", with the copy" : ", mask alone") + ", " +
                                  rowKernelFormName(form) + (form == rowKernelForm() ? " (chosen)" : "");
        benchmark::RegisterBenchmark(name.c_str(), colourStageBench, k, form, copy, label);
      }
    }
  }
  benchmark::RegisterBenchmark("build/colour-table", buildBench, false);
  benchmark::RegisterBenchmark("build/colour-table-2mib", buildBench, true);
  benchmark::RegisterBenchmark("stage/GaussianAround/demo", stageBench, Stage::gaussianAround);
  for (int debug = 0; debug < 2; ++debug) {
    for (int k = 0; k < 3; ++k) {
      const std::string n = sampleNames[k], d = debug ? "frame-debug1/" : "frame-debug0/";
      benchmark::RegisterBenchmark((d + "baseline/" + n).c_str(), frameBench, k, false, debug == 1);
      benchmark::RegisterBenchmark((d + "processFrame/" + n).c_str(), frameBench, k, true, debug == 1);
    }
  }
}

// Passes the runs to the console and keeps the real time per iteration of
// each repetition, by benchmark name (without the "/real_time" mark).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Plain text, so that the output reads the same in a file.
  RatioReporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
      std::string name = run.run_name.str();
      const std::string mark = "/real_time";
      if (name.size() > mark.size() && name.compare(name.size() - mark.size(), mark.size(), mark) == 0) {
        name.resize(name.size() - mark.size());
      }
      times[name].push_back(run.real_accumulated_time / static_cast<double>(run.iterations));
    }
    // With repetitions the console shows their statistics only.
    std::vector<Run> shown;
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate || run.repetitions <= 1) shown.push_back(run);
    }
    if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
  }

  // The median over the repetitions: a shared machine's bursts of load
  // then move a ratio only when they hit most repetitions of one side.
  std::map<std::string, double> medianSeconds() const {
    std::map<std::string, double> medians;
    for (const auto& entry : times) {
      std::vector<double> v = entry.second;
      std::sort(v.begin(), v.end());
      const std::size_t n = v.size();
      medians[entry.first] = n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
    }
    return medians;
  }

 private:
  std::map<std::string, std::vector<double>> times;
};

// The colour stage's ratios to the floor: the median over the repetitions
// of each run's ratio, its floor and stage timed side by side.
void printColourStageRatios() {
  if (colourStageRatios().empty()) return;
  std::printf("\nThe colour stage against the memory floor (median of the runs' ratios):\n");
  for (const auto& entry : colourStageRatios()) {
    std::vector<double> v = entry.second;
    std::sort(v.begin(), v.end());
    const double median = v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
    std::printf("%-80s %7.3f\n", (entry.first + ": / memcpy + memset").c_str(), median);
  }
}

void printRatios(const std::map<std::string, double>& t) {
  auto find = [&t](const std::string& name) {
    auto it = t.find(name);
    return it == t.end() ? -1.0 : it->second;
  };
  std::printf("\nRatios (real time per call, median of the repetitions of one run; 640x480, one thread unless named):\n");
  std::printf("%-58s %10s %10s %7s\n", "comparison", "ours us", "theirs us", "ratio");
  auto row = [&](const std::string& label, const std::string& ours, const std::string& theirs) {
    const double a = find(ours), b = find(theirs);
    if (a < 0 || b < 0) return;
    std::printf("%-58s %10.1f %10.1f %7.3f\n", label.c_str(), a * 1e6, b * 1e6, a / b);
  };
  {
    const double table = find("stage/colour-table/demo"), cvt = find("stage/cvtColor/demo"),
                 range = find("stage/inRange/demo");
    if (table > 0 && cvt > 0 && range > 0) {
      std::printf("%-58s %10.1f %10.1f %7.3f\n", "colour window demo: table / cvtColor + inRange", table * 1e6,
                  (cvt + range) * 1e6, table / (cvt + range));
    }
  }
  row("colour window demo: table / 2 MiB table of every colour", "stage/colour-table/demo",
      "stage/colour-table-2mib/demo");
  row("colour window table's build: / 2 MiB table's build", "build/colour-table", "build/colour-table-2mib");
  row("Gaussian demo: around the foreground / whole mask", "stage/GaussianAround/demo", "stage/GaussianBlur/demo");
  for (const char* n : sampleNames) {
    const std::string s = n;
    row("median " + s + ": binary / cv::medianBlur 7", "median/binary/" + s, "median/opencv/" + s);
  }
  for (const char* n : sampleNames) {
    const std::string s = n;
    row("cvLabel " + s + ": / floor", "label/cvLabel/" + s, "label/floor/" + s);
    row("cvLabel " + s + ": / OpenCV labeller, 1 thread", "label/cvLabel/" + s, "label/opencv-1-thread/" + s);
    row("cvLabel " + s + ": / OpenCV labeller, default threads", "label/cvLabel/" + s,
        "label/opencv-default-threads/" + s);
    row("cvLabel " + s + ": / first per-pixel labeller", "label/cvLabel/" + s, "label/baseline/" + s);
  }
  for (const char* n : sampleNames) {
    const std::string s = n;
    row("cvRenderBlobs mode 15 " + s + ": / first paint pass", "render/cvRenderBlobs/" + s, "render/baseline/" + s);
  }
  for (const char* d : {"frame-debug0/", "frame-debug1/"}) {
    for (const char* n : sampleNames) {
      const std::string s = n, dd = d;
      row(dd.substr(0, dd.size() - 1) + " " + s + ": processFrame / first road", dd + "processFrame/" + s,
          dd + "baseline/" + s);
    }
  }
  const double frame = find("frame-debug0/processFrame/demo");
  if (frame > 0) {
    std::printf("\nWhere a demo frame's time goes (debug 0, processFrame %.1f us):\n", frame * 1e6);
    const struct {
      const char* label;
      const char* name;
    } parts[] = {{"copy into the working image", "stage/copy/demo"},
                 {"colour window, interval tables", "stage/colour-table/demo"},
                 {"binary mask median", "median/binary/demo"},
                 {"Gaussian 9x9 around the foreground", "stage/GaussianAround/demo"},
                 {"cvLabel", "label/cvLabel/demo"},
                 {"cvRenderBlobs mode 15", "render/cvRenderBlobs/demo"},
                 {"(replaced: cv::cvtColor BGR to HSV)", "stage/cvtColor/demo"},
                 {"(replaced: cv::inRange)", "stage/inRange/demo"},
                 {"(replaced: cv::medianBlur 7)", "median/opencv/demo"},
                 {"(replaced: cv::GaussianBlur 9x9, whole mask)", "stage/GaussianBlur/demo"}};
    for (const auto& p : parts) {
      const double v = find(p.name);
      if (v >= 0) std::printf("  %-46s %8.1f us %5.1f %%\n", p.label, v * 1e6, 100.0 * v / frame);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  cv::setNumThreads(1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  samples();
  registerAll();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printRatios(reporter.medianSeconds());
  printColourStageRatios();
  benchmark::Shutdown();
  return 0;
}

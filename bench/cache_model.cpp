// One stage of a processed frame, run on FRAMES frames of a sample, for
// valgrind's cachegrind to count the cache misses of (scripts/cache-model.sh
// runs it with the board's cache geometry and takes the difference of two
// frame counts, so that the set-up, identical in both, drops out):
//
//   huepilot-cache-model STAGE SAMPLE FRAMES
//
// STAGE: stream (read the frame, write a mask: the floor of every colour
// stage), table-2mib (one lookup per pixel in the 2 MiB table of every
// colour), cvtcolor-inrange (cv::cvtColor to HSV, then cv::inRange),
// intervals (the colour window's small tables, as processFrame runs them),
// frame (processFrame whole). SAMPLE: demo, several or noise. The frames
// are taken in turn; the tables are built before the first.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "full_colour_table.h"
#include "bench/baseline/sample_frames.h"
#include "track/colour_window_table.h"
#include "track/frame_pipeline.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: huepilot-cache-model stream|table-2mib|cvtcolor-inrange|intervals|frame "
               "demo|several|noise FRAMES\n");
  return 2;
}

// The frame's bytes read, the mask written: the largest channel.
void streamMask(const cv::Mat& frame, cv::Mat& mask) {
  mask.create(frame.size(), CV_8UC1);
  for (int y = 0; y < frame.rows; ++y) {
    const uchar* p = frame.ptr<uchar>(y);
    uchar* out = mask.ptr<uchar>(y);
    for (int x = 0; x < frame.cols; ++x, p += 3) out[x] = std::max(std::max(p[0], p[1]), p[2]);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return usage();
  const std::string stage = argv[1], sample = argv[2];
  char* end = nullptr;
  const long count = std::strtol(argv[3], &end, 10);
  if (*argv[3] == '\0' || *end != '\0' || count < 0) return usage();
  cv::setNumThreads(1);

  std::vector<cv::Mat> frames = demoClipFrames(MAKE_CLIP_PATH);
  if (frames.empty()) {
    std::fprintf(stderr, "huepilot-cache-model: could not make the demo clip with %s\n", MAKE_CLIP_PATH);
    return 1;
  }
  if (sample == "several") {
    frames = {severalTargetsFrame(frames[3])};
  } else if (sample == "noise") {
    frames = {noiseFrame()};
  } else if (sample != "demo") {
    return usage();
  }

  cv::Mat hsv, mask;
  std::vector<uint64_t> fullTable;
  FramePipeline pipeline;
  ColourWindowTable table;
  if (stage == "table-2mib") {
    fullTable = buildFullColourTable(demoWindow);
  } else if (stage == "intervals") {
    buildColourWindowTable(table, demoWindow);
  } else if (stage == "frame") {
    setUpFramePipeline(pipeline, frames[0].size(), demoWindow);
  } else if (stage != "stream" && stage != "cvtcolor-inrange") {
    return usage();
  }
  std::size_t passed = 0;
  for (long i = 0; i < count; ++i) {
    const cv::Mat& frame = frames[static_cast<std::size_t>(i) % frames.size()];
    if (stage == "stream") {
      streamMask(frame, mask);
    } else if (stage == "table-2mib") {
      fullColourTableMask(frame, fullTable, mask);
    } else if (stage == "cvtcolor-inrange") {
      cv::cvtColor(frame, hsv, cv::COLOR_BGR2HSV);
      colourWindowMask(hsv, demoWindow, mask);
    } else if (stage == "intervals") {
      colourWindowTableMask(frame, table, mask);
    } else {
      passed += processFrame(pipeline, frame) != nullptr;
      continue;
    }
    passed += static_cast<std::size_t>(cv::countNonZero(mask) > 0);
  }
  // Keeps the work from being left out, and shows that it was done.
  std::printf("%s %s: %ld frames, %zu with something in the window\n", stage.c_str(), sample.c_str(), count, passed);
  return 0;
}

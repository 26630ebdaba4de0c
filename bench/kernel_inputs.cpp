// Writes what bench/row_kernel_frames.cpp runs (also under emulation, where
// OpenCV is not at hand): the demo window's interval tables (ColourIntervals, as
// bytes) and the sample frames (640x480 blue-green-red, as bytes) of the
// demo clip's fourth processed frame, the several-target frame and the
// noise frame:
//
//   huepilot-kernel-inputs DIR   (writes DIR/intervals, DIR/demo, DIR/several, DIR/noise)
#include <cstdio>
#include <string>

#include <opencv2/core.hpp>

#include "bench/baseline/sample_frames.h"
#include "track/colour_window_table.h"

namespace {

bool writeBytes(const std::string& path, const void* data, std::size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool whole = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && whole;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: huepilot-kernel-inputs DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  const std::vector<cv::Mat> demo = demoClipFrames(MAKE_CLIP_PATH);
  if (demo.size() < 4) {
    std::fprintf(stderr, "huepilot-kernel-inputs: could not make the demo clip with %s\n", MAKE_CLIP_PATH);
    return 1;
  }
  ColourWindowTable table;
  buildColourWindowTable(table, demoWindow);
  const cv::Mat frames[] = {demo[3], severalTargetsFrame(demo[3]), noiseFrame()};
  const char* names[] = {"demo", "several", "noise"};
  bool written = writeBytes(dir + "/intervals", &table.intervals, sizeof table.intervals);
  for (int k = 0; k < 3; ++k) {
    const cv::Mat frame = frames[k].clone();  // continuous
    written = written && writeBytes(dir + "/" + names[k], frame.data, frame.total() * frame.elemSize());
  }
  if (!written) {
    std::fprintf(stderr, "huepilot-kernel-inputs: cannot write into %s\n", dir.c_str());
    return 1;
  }
  return 0;
}

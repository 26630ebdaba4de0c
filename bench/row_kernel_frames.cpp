// The colour window's row kernel alone, one form over a sample frame written
// by huepilot-kernel-inputs, FRAMES times, its mask checked against the
// portable form's (scripts/row-kernel-instructions.sh counts its
// instructions): natively (huepilot-row-kernel-frames, under cachegrind),
// and built statically with the cross compilers and track/row_kernels*.cpp
// alone, without OpenCV's libraries, for arm64 and armhf under qemu-user:
//
//   row-kernel-frames portable|sse2|avx2|neon DIR SAMPLE FRAMES
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "track/row_kernels.h"

namespace {

bool readBytes(const std::string& path, void* data, std::size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  const bool whole = std::fread(data, 1, size, f) == size;
  std::fclose(f);
  return whole;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: row-kernel-frames portable|sse2|avx2|neon DIR SAMPLE FRAMES\n");
    return 2;
  }
  const std::string form = argv[1], dir = argv[2], sample = argv[3];
  const long frames = std::strtol(argv[4], nullptr, 10);
  const int pixels = 640 * 480;
  ColourIntervals intervals;
  std::vector<uint8_t> frame(3 * static_cast<std::size_t>(pixels)), mask(pixels), expected(pixels);
  if (!readBytes(dir + "/intervals", &intervals, sizeof intervals) || !readBytes(dir + "/" + sample, frame.data(), frame.size())) {
    std::fprintf(stderr, "row-kernel-frames: cannot read %s/intervals and %s/%s\n", dir.c_str(), dir.c_str(), sample.c_str());
    return 1;
  }
  const RowKernelForm forms[] = {RowKernelForm::portable, RowKernelForm::sse2, RowKernelForm::avx2, RowKernelForm::neon};
  const char* names[] = {"portable", "sse2", "avx2", "neon"};
  RowKernels kernels = {};
  for (int k = 0; k < 4; ++k) {
    if (form == names[k] && rowKernelFormRuns(forms[k])) kernels = rowKernelsOf(forms[k]);
  }
  if (kernels.colourWindowRow == nullptr) {
    std::fprintf(stderr, "row-kernel-frames: no form %s runs here\n", form.c_str());
    return 2;
  }
  for (long i = 0; i < frames; ++i) {
    for (int y = 0; y < 480; ++y) kernels.colourWindowRow(frame.data() + 3 * 640 * y, 640, intervals, mask.data() + 640 * y);
  }
  for (int y = 0; y < 480; ++y) portable::colourWindowRowScalar(frame.data() + 3 * 640 * y, 640, intervals, expected.data() + 640 * y);
  // Compared whatever the count of frames, so that a run of none costs the
  // same besides the frames themselves.
  const volatile bool differs = mask != expected;
  if (frames > 0 && differs) {
    std::fprintf(stderr, "row-kernel-frames: the %s form's mask differs from the portable form's\n", form.c_str());
    return 1;
  }
  return 0;
}

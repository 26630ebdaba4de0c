// Files read back by the tests: the whole contents of one, and the bytes of a
// snapshot as jpegWrite writes it.
#ifndef HUEPILOT_FILE_CONTENTS_H
#define HUEPILOT_FILE_CONTENTS_H

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "io/snapshot.h"

// Empty for a file that cannot be read.
inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes image to path with jpegWrite and returns the file's bytes.
inline std::string snapshotBytes(cv::Mat& image, const std::string& path) {
  std::vector<char> name(path.begin(), path.end());
  name.push_back('\0');
  jpegWrite(image.data, image.channels(), name.data(), image.cols, image.rows, static_cast<int>(image.step));
  return readFile(path);
}

#endif

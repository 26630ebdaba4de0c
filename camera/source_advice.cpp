#include "camera/source_advice.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace {

const char listCameras[] = "v4l2-ctl --list-devices lists the cameras";

// Picture number of an image-sequence pattern such as "f%04d.png" (its
// first "%Nd" or "%0Nd" written out by hand, as the pattern is the user's
// and no format for printf); the pattern itself when it holds none.
std::string sequencePicture(const std::string& pattern, int number) {
  const std::size_t at = pattern.find('%');
  std::size_t end = at + 1;
  while (end < pattern.size() && pattern[end] >= '0' && pattern[end] <= '9') ++end;
  if (at == std::string::npos || end >= pattern.size() || pattern[end] != 'd' || end - at > 4) return pattern;
  const int width = end > at + 1 ? std::stoi(pattern.substr(at + 1, end - at - 1)) : 0;
  std::string digits = std::to_string(number);
  if (static_cast<int>(digits.size()) < width) digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
  return pattern.substr(0, at) + digits + pattern.substr(end + 1);
}

// The first picture of a sequence: the one numbered 0, or 1 when there is
// none.
std::string firstPicture(const std::string& pattern) {
  const std::string zero = sequencePicture(pattern, 0);
  return ::access(zero.c_str(), F_OK) == 0 ? zero : sequencePicture(pattern, 1);
}

// Where a relative path was looked for.
std::string lookedFor(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char here[PATH_MAX];
  return ::getcwd(here, sizeof here) != nullptr ? path + " (in " + here + ")" : path;
}

std::string deviceAdvice(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return path + " does not exist: " + listCameras;
  if (::access(path.c_str(), R_OK | W_OK) != 0) {
    return path + " is not yours to open: join the video group (sudo usermod -aG video $USER, then log in again)";
  }
  return path + " is busy or gives no frames: close the program that holds it (fuser " + path + "); " + listCameras;
}

std::string fileAdvice(const std::string& name) {
  const bool sequence = name.find('%') != std::string::npos;
  const std::string file = sequence ? firstPicture(name) : name;
  if (::access(file.c_str(), R_OK) != 0) {
    return (sequence ? "the sequence's first picture " : "") + lookedFor(file) + ": " + std::strerror(errno) +
           ": give the " + (sequence ? "pattern" : "file") + "'s path, or --camera /dev/video0 for a camera";
  }
  return lookedFor(file) + " is there but OpenCV reads no video from it: convert it (ffmpeg -i " + file +
         " clip.avi) or give an image sequence such as frames/%04d.png";
}

}  // namespace

std::string sourceNotOpenedAdvice(int index, const std::string& name) {
  std::string advice = "camera " + (index >= 0 ? std::to_string(index) : name) + " did not open: ";
  if (index >= 0) {
    return advice + "a laptop's own camera is usually 0 (--camera 0 or --camera /dev/video0); " + listCameras;
  }
  if (name.compare(0, 5, "/dev/") == 0) return advice + deviceAdvice(name);
  return advice + fileAdvice(name);
}

#include "geometry/camera_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

// A matrix's numbers: the data of a ROS matrix or of an !!opencv-matrix
// (both maps with rows, cols and data), or a plain sequence.
bool readNumbers(const cv::FileNode& node, std::vector<double>& numbers) {
  const cv::FileNode data = node.isMap() ? node["data"] : node;
  if (!data.isSeq()) return false;
  numbers.clear();
  for (cv::FileNodeIterator it = data.begin(); it != data.end(); ++it) {
    if (!(*it).isReal() && !(*it).isInt()) return false;
    numbers.push_back(static_cast<double>(*it));
  }
  return true;
}

bool readSize(const cv::FileStorage& file, CameraModel& camera, std::string& problem) {
  const cv::FileNode width = file["image_width"], height = file["image_height"];
  if (!width.isInt() || !height.isInt() || static_cast<int>(width) <= 0 || static_cast<int>(height) <= 0) {
    problem = "no positive integer image_width and image_height";
    return false;
  }
  camera.imageSize = cv::Size(static_cast<int>(width), static_cast<int>(height));
  return true;
}

bool readMatrix(const cv::FileStorage& file, CameraModel& camera, std::string& problem) {
  std::vector<double> k;
  if (!readNumbers(file["camera_matrix"], k) || k.size() != 9) {
    problem = "no camera_matrix of 9 numbers";
    return false;
  }
  camera.fx = k[0], camera.cx = k[2], camera.fy = k[4], camera.cy = k[5];
  const bool finite = std::isfinite(camera.fx) && std::isfinite(camera.fy) && std::isfinite(camera.cx) &&
                      std::isfinite(camera.cy);
  if (!finite || camera.fx <= 0 || camera.fy <= 0 || k[1] != 0 || k[3] != 0 || k[6] != 0 || k[7] != 0 ||
      k[8] != 1) {
    problem = "camera_matrix is not [fx 0 cx; 0 fy cy; 0 0 1] with positive focal lengths";
    return false;
  }
  return true;
}

// plumb_bob's five coefficients; four are taken as k3 = 0. Longer models
// (rational, thin prism) are refused rather than cut short.
bool readDistortion(const cv::FileStorage& file, CameraModel& camera, std::string& problem) {
  const cv::FileNode model = file["distortion_model"];
  if (!model.empty() && (!model.isString() || static_cast<std::string>(model) != "plumb_bob")) {
    problem = "distortion_model is not plumb_bob";
    return false;
  }
  std::vector<double> d;
  if (!readNumbers(file["distortion_coefficients"], d) || d.size() < 4 || d.size() > 5) {
    problem = "no distortion_coefficients of 5 numbers (k1, k2, p1, p2, k3)";
    return false;
  }
  d.resize(5, 0.0);
  for (const double value : d) {
    if (!std::isfinite(value)) {
      problem = "distortion_coefficients holds a number that is not finite";
      return false;
    }
  }
  camera.k1 = d[0], camera.k2 = d[1], camera.p1 = d[2], camera.p2 = d[3], camera.k3 = d[4];
  return true;
}

bool readCameraStorage(const cv::FileStorage& file, CameraModel& camera, std::string& problem) {
  if (!readSize(file, camera, problem) || !readMatrix(file, camera, problem) ||
      !readDistortion(file, camera, problem)) {
    return false;
  }
  const cv::FileNode name = file["camera_name"];
  if (name.isString()) camera.name = static_cast<std::string>(name);
  camera.calibrated = true;
  return true;
}

std::string numbers(std::initializer_list<double> values) {
  std::string text;
  for (const double value : values) {
    char number[40];
    std::snprintf(number, sizeof number, "%.10g", value);
    text += text.empty() ? "" : ", ";
    text += number;
  }
  return text;
}

void appendMatrix(std::string& out, const char* key, int rows, int cols, const std::string& data) {
  out += std::string(key) + ":\n  rows: " + std::to_string(rows) + "\n  cols: " + std::to_string(cols) +
         "\n  data: [" + data + "]\n";
}

// How deep the text nests: flow collections ('[', '{'), a line's run of
// sequence dashes ("- - - "), and in XML its elements. Quotes are not followed,
// so a bracket in a string counts too: a calibration nests a few levels,
// and a name holding dozens of brackets is no calibration either.
int deepestNesting(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  const bool xml = first != std::string::npos && text[first] == '<';
  int depth = 0, deepest = 0, dashes = 0;
  char before = '\n';  // the line's last character other than a blank
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i], next = i + 1 < text.size() ? text[i + 1] : '\0';
    if (c == '\n') dashes = 0;
    // A sequence's dash opens a level after a key, another dash, or at the line's start.
    const bool dash = c == '-' && (next == ' ' || next == '\n' || next == '\0');
    if (dash && (before == '\n' || before == ':' || before == '-')) ++dashes;
    if (c != ' ' && c != '\t' && c != '\r') before = c;
    if (c == '[' || c == '{' || (xml && c == '<' && next != '/' && next != '?' && next != '!')) ++depth;
    if (c == ']' || c == '}' || (xml && c == '<' && next == '/') || (xml && c == '/' && next == '>')) depth = std::max(depth - 1, 0);
    deepest = std::max(deepest, depth + dashes);
  }
  return deepest;
}

}  // namespace

bool readCameraText(const std::string& text, CameraModel& camera, std::string& problem) {
  camera = CameraModel();
  // FileStorage's parsers recurse once a level: nesting deep enough to fit
  // in a small file overruns the stack.
  if (deepestNesting(text) > deepestCameraFileNesting) {
    problem = "nested deeper than a calibration (" + std::to_string(deepestCameraFileNesting) + " levels)";
    return false;
  }
  cv::FileStorage file;
  try {
    // The form is told from the text, so that a file of any name is read:
    // OpenCV's XML and JSON forms by their first character, YAML otherwise.
    // FileStorage tells YAML in memory by its directive, which a
    // camera_info has none of: it is put in front. A text of no form makes
    // FileStorage fail or throw.
    const std::string::size_type first = text.find_first_not_of(" \t\r\n");
    const char lead = first == std::string::npos ? '\0' : text[first];
    const bool yaml = lead != '<' && lead != '{';
    const std::string storage = yaml && text.compare(0, 5, "%YAML") != 0 ? "%YAML:1.0\n---\n" + text : text;
    if (!file.open(storage, cv::FileStorage::READ | cv::FileStorage::MEMORY)) {
      problem = "not YAML, XML or JSON";
      return false;
    }
    return readCameraStorage(file, camera, problem);
  } catch (const cv::Exception&) {
    problem = "not YAML, XML or JSON";
    return false;
  }
}

bool readCameraFile(const std::string& path, CameraModel& camera, std::string& problem) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    problem = path + ": cannot be read";
    return false;
  }
  std::string text(static_cast<std::size_t>(largestCameraFileBytes) + 1, '\0');
  in.read(&text[0], largestCameraFileBytes + 1);
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (in.bad() || static_cast<long>(text.size()) > largestCameraFileBytes) {
    problem = path + (in.bad() ? ": cannot be read" : ": larger than a calibration file (1 MiB)");
    return false;
  }
  if (!readCameraText(text, camera, problem)) {
    problem = path + ": not a camera calibration: " + problem;
    return false;
  }
  return true;
}

std::string cameraInfoYaml(const CameraModel& c) {
  std::string out = "image_width: " + std::to_string(c.imageSize.width) +
                    "\nimage_height: " + std::to_string(c.imageSize.height) +
                    "\ncamera_name: " + (c.name.empty() ? std::string("camera") : c.name) + "\n";
  appendMatrix(out, "camera_matrix", 3, 3, numbers({c.fx, 0, c.cx, 0, c.fy, c.cy, 0, 0, 1}));
  out += "distortion_model: plumb_bob\n";
  appendMatrix(out, "distortion_coefficients", 1, 5, numbers({c.k1, c.k2, c.p1, c.p2, c.k3}));
  appendMatrix(out, "rectification_matrix", 3, 3, numbers({1, 0, 0, 0, 1, 0, 0, 0, 1}));
  appendMatrix(out, "projection_matrix", 3, 4, numbers({c.fx, 0, c.cx, 0, 0, c.fy, c.cy, 0, 0, 0, 1, 0}));
  return out;
}

bool cameraFitsFrames(const CameraModel& camera, cv::Size size, std::string& problem) {
  if (!camera.calibrated || camera.imageSize == size) return true;
  problem = "the camera's pictures are " + std::to_string(size.width) + "x" + std::to_string(size.height) +
            ", the calibration's " + std::to_string(camera.imageSize.width) + "x" +
            std::to_string(camera.imageSize.height) + ": calibrate at this size (or ask the camera for --size " +
            std::to_string(camera.imageSize.width) + "x" + std::to_string(camera.imageSize.height) + ")";
  return false;
}

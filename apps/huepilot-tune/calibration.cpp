/*
 * Turns pictures of a chessboard into a camera's intrinsics and distortion and writes them as a
 * YAML file. runCalibration drives the path: readCalibrationPictures loads a folder, sequence or
 * video into memory, calibrateFromPictures finds the board in each picture and solves for the
 * camera, then the result is reported and saved. Pictures that cannot be used are not fatal one by
 * one; they gather in the result's dropped list with a reason. Failure travels as a false return
 * with the reason in problem, and OpenCV exceptions from reading and solving are caught and turned
 * into the same form.
 */
#include "apps/huepilot-tune/calibration.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "geometry/camera_file.h"
#include "io/atomic_file.h"

namespace {

// A video's frames are spread so that at most this many are searched: a
// minute of a 30 fps camera holds the same few poses many times over.
const std::size_t mostVideoPictures = 60;

std::string sizeText(cv::Size size) { return std::to_string(size.width) + "x" + std::to_string(size.height); }

// The board's inner corners refined to a tenth of a pixel or so; false when
// the picture shows no whole board.
bool findBoard(const cv::Mat& image, cv::Size board, std::vector<cv::Point2f>& corners) {
  cv::Mat grey;
  if (image.channels() == 1) {
    // Shares the pixels rather than copying them; nothing below writes to grey.
    grey = image;
  } else {
    cv::cvtColor(image, grey, image.channels() == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
  }
  const int flags = cv::CALIB_CB_ADAPTIVE_THRESH | cv::CALIB_CB_NORMALIZE_IMAGE;
  // The search must succeed first: cornerSubPix only improves starting positions and cannot tell
  // whether a board is there.
  if (!cv::findChessboardCorners(grey, board, corners, flags)) return false;
  const cv::TermCriteria criteria(cv::TermCriteria::EPS + cv::TermCriteria::COUNT, 40, 0.001);
  // The half-window of 11 searches 23 x 23 pixels around each corner, and (-1, -1) means no dead
  // zone in its middle. Each corner stops after 40 rounds or once it moves less than 0.001 pixel.
  cv::cornerSubPix(grey, corners, cv::Size(11, 11), cv::Size(-1, -1), criteria);
  return true;
}

// The board's corners on its own plane, metres.
std::vector<cv::Point3f> boardPoints(cv::Size board, double square) {
  // The order must match that of findChessboardCorners, row by row, since points are paired by
  // index. On a 9 x 6 board with 0.025 m squares, index 10 is row 1, column 1: (0.025, 0.025, 0).
  std::vector<cv::Point3f> points;
  for (int row = 0; row < board.height; ++row) {
    for (int col = 0; col < board.width; ++col) {
      points.emplace_back(static_cast<float>(col * square), static_cast<float>(row * square), 0.0f);
    }
  }
  return points;
}

// The share of the picture inside the convex hull of some picture's corners,
// on a coarse grid of the picture.
double cornerCoverage(const std::vector<std::vector<cv::Point2f>>& boards, cv::Size size) {
  // The longer side becomes 64 cells: 1280 x 720 gives a scale of 0.05 and a grid of 64 x 36.
  const double scale = 64.0 / std::max(size.width, size.height);
  cv::Mat covered(std::max(1, cvRound(size.height * scale)), std::max(1, cvRound(size.width * scale)), CV_8UC1,
                  cv::Scalar(0));
  for (const std::vector<cv::Point2f>& corners : boards) {
    std::vector<cv::Point2f> hull;
    // fillConvexPoly needs an ordered convex outline, which the corners' row order is not.
    cv::convexHull(corners, hull);
    std::vector<cv::Point> cells;
    for (const cv::Point2f& p : hull) cells.emplace_back(cvRound(p.x * scale), cvRound(p.y * scale));
    // All hulls are painted into one mask, so ground covered by several boards counts once.
    cv::fillConvexPoly(covered, cells, cv::Scalar(255));
  }
  return cv::countNonZero(covered) / static_cast<double>(covered.total());
}

}  // namespace

bool calibrateFromPictures(const std::vector<CalibrationPicture>& pictures, cv::Size board, double square,
                     CalibrationResult& result, std::string& problem) {
  // Clears what an earlier call left. On failure, used and dropped stay filled in, so the caller
  // can still say which pictures fell out.
  result = CalibrationResult();
  std::vector<std::vector<cv::Point2f>> found;
  cv::Size size;
  for (const CalibrationPicture& picture : pictures) {
    // The first readable picture sets the size, even if it shows no board. An unreadable one has
    // area 0 and leaves the choice to the next.
    if (size.area() == 0) size = picture.image.size();
    std::vector<cv::Point2f> corners;
    // Tested before the size, so that an unreadable picture is not reported as a 0x0 mismatch.
    if (picture.image.empty()) {
      result.dropped.push_back(picture.name + ": cannot be read as a picture");
    } else if (picture.image.size() != size) {
      result.dropped.push_back(picture.name + ": " + sizeText(picture.image.size()) + ", not the first picture's " +
                               sizeText(size));
    } else if (!findBoard(picture.image, board, corners)) {
      result.dropped.push_back(picture.name + ": no " + sizeText(board) + " chessboard found");
    } else {
      found.push_back(corners);
    }
  }
  result.used = static_cast<int>(found.size());
  if (result.used < fewestCalibrationPictures) {
    problem = "the board was found in " + std::to_string(result.used) + " of " + std::to_string(pictures.size()) +
              " pictures; a calibration needs at least " + std::to_string(fewestCalibrationPictures);
    return false;
  }
  // One copy of the same board for each picture kept, as calibrateCamera wants object and image
  // points in equal numbers of views. The square's size scales only the translations, which are
  // not kept; the focal lengths come out in pixels whatever it is.
  const std::vector<std::vector<cv::Point3f>> objects(found.size(), boardPoints(board, square));
  cv::Mat matrix, distortion;
  std::vector<cv::Mat> rotations, translations;
  try {
    result.rms = cv::calibrateCamera(objects, found, size, matrix, distortion, rotations, translations);
  } catch (const cv::Exception& e) {
    problem = "the calibration failed: " + e.msg;  // boards that cannot be told apart, say
    return false;
  }
  CameraModel& camera = result.camera;
  camera.imageSize = size;
  camera.fx = matrix.at<double>(0, 0), camera.cx = matrix.at<double>(0, 2);
  camera.fy = matrix.at<double>(1, 1), camera.cy = matrix.at<double>(1, 2);
  const double* d = distortion.ptr<double>();
  // OpenCV's order puts the two tangential terms before k3.
  camera.k1 = d[0], camera.k2 = d[1], camera.p1 = d[2], camera.p2 = d[3], camera.k3 = d[4];
  camera.calibrated = true;
  result.coverage = cornerCoverage(found, size);
  return true;
}

namespace {

bool isImageFile(const std::string& name) {
  const std::string::size_type dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  // Only the text after the last dot counts, in lower case: "a.b.PNG" gives "png".
  std::string extension = name.substr(dot + 1);
  std::transform(extension.begin(), extension.end(), extension.begin(), ::tolower);
  static const char* const known[] = {"png", "jpg", "jpeg", "bmp", "tif", "tiff", "pgm", "ppm", "pnm", "webp"};
  return std::find(std::begin(known), std::end(known), extension) != std::end(known);
}

// Both ways of failing, an empty result from imread and an exception, end as an empty Mat.
cv::Mat readImage(const std::string& path) {
  try {
    return cv::imread(path, cv::IMREAD_COLOR);
  } catch (const cv::Exception&) {
    return cv::Mat();
  }
}

// A folder's image files, in name order; a file that reads as no picture is
// kept empty, so that the calibration names it among the dropped.
bool readFolder(const std::string& folder, DIR* directory, std::vector<CalibrationPicture>& pictures) {
  // Takes over the open directory and closes it. True means that image names were found, not that
  // any of them could be read.
  std::vector<std::string> names;
  while (const dirent* entry = readdir(directory)) {
    if (entry->d_name[0] != '.' && isImageFile(entry->d_name)) names.push_back(entry->d_name);
  }
  closedir(directory);
  // readdir gives no set order, and the first readable picture decides the size the others must
  // match. The order is by character, so "b10.png" comes before "b2.png".
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) pictures.push_back({name, readImage(folder + "/" + name)});
  return !pictures.empty();
}

// A sequence pattern's pictures or a video's frames, through OpenCV's
// readers; a video's spread over it.
bool readVideo(const std::string& source, std::vector<CalibrationPicture>& pictures) {
  cv::VideoCapture capture;
  try {
    if (!capture.open(source, cv::CAP_ANY)) return false;
  } catch (const cv::Exception&) {
    return false;
  }
  // A video that does not tell its length is taken one frame in ten (a
  // third of a second at 30 fps).
  const double count = capture.get(cv::CAP_PROP_FRAME_COUNT);
  // 1800 frames give a stride of 30, so frames 1, 31, 61 and so on up to 1771 are kept, 60 in all.
  // A count of 60 or fewer keeps every frame.
  const long stride = count > mostVideoPictures ? static_cast<long>(count / mostVideoPictures) : (count > 0 ? 1 : 10);
  cv::Mat frame;
  for (long number = 1; pictures.size() < mostVideoPictures && capture.read(frame) && !frame.empty(); ++number) {
    // The clone is needed because read may reuse the frame's buffer, which would change the
    // pictures already kept. Frames are named by their number in the source, counted from 1.
    if ((number - 1) % stride == 0) pictures.push_back({"frame " + std::to_string(number), frame.clone()});
  }
  return !pictures.empty();
}

}  // namespace

bool readCalibrationPictures(const std::string& source, std::vector<CalibrationPicture>& pictures,
                             std::string& problem) {
  pictures.clear();
  // Whatever opens as a directory is treated as a folder only; one without image files fails here
  // and is not tried as a video.
  if (DIR* directory = opendir(source.c_str())) {
    if (readFolder(source, directory, pictures)) return true;
    problem = "no image files in the folder '" + source + "'";
    return false;
  }
  if (readVideo(source, pictures)) return true;
  problem = "cannot read pictures from '" + source + "' (an image sequence such as boards/%02d.png, a folder or a video)";
  return false;
}

namespace {

void reportCalibration(const CalibrationResult& result, std::size_t pictures, std::ostream& out,
                       std::ostream& err) {
  for (const std::string& dropped : result.dropped) out << "calibrate: dropped " << dropped << std::endl;
  const CameraModel& c = result.camera;
  char text[256];
  std::snprintf(text, sizeof text,
                "calibrate: %d of %zu pictures used, %s; RMS reprojection error %.3f px\n"
                "calibrate: fx %.2f fy %.2f cx %.2f cy %.2f; k1 %.5f k2 %.5f p1 %.5f p2 %.5f k3 %.5f\n",
                result.used, pictures, sizeText(c.imageSize).c_str(), result.rms, c.fx, c.fy, c.cx, c.cy, c.k1, c.k2,
                c.p1, c.p2, c.k3);
  out << text << std::flush;
  // The two warnings go to err and change nothing else: the calibration is still written and the
  // run still succeeds.
  if (result.used < advisedCalibrationPictures) {
    err << "calibrate: warning: only " << result.used << " pictures with the board; " << advisedCalibrationPictures
        << " or more, in different poses, pin the distortion down" << std::endl;
  }
  if (result.coverage < advisedCornerCoverage) {
    err << "calibrate: warning: the boards' corners cover only " << cvRound(result.coverage * 100)
        << " % of the picture; add pictures with the board near the edges and corners" << std::endl;
  }
}

}  // namespace

int runCalibration(const std::string& source, cv::Size board, double square, const std::string& outFile,
                   std::ostream& out, std::ostream& err) {
  std::vector<CalibrationPicture> pictures;
  std::string problem;
  CalibrationResult result;
  // Calibration runs only if reading succeeded; after a failed read the dropped list is empty and
  // the loop prints nothing.
  if (!readCalibrationPictures(source, pictures, problem) ||
      !calibrateFromPictures(pictures, board, square, result, problem)) {
    for (const std::string& dropped : result.dropped) out << "calibrate: dropped " << dropped << std::endl;
    err << "huepilot-tune: " << problem << std::endl;
    return 1;
  }
  reportCalibration(result, pictures.size(), out, err);
  const std::string yaml = cameraInfoYaml(result.camera);
  // Reached only with a finished calibration, so a run that fails earlier leaves an existing
  // outFile as it was.
  if (!replaceKeptFile(outFile.c_str(), yaml.data(), yaml.size())) {
    err << "huepilot-tune: cannot write '" << outFile << "': " << std::strerror(errno) << std::endl;
    return 1;
  }
  out << "calibrate: wrote " << outFile << std::endl;
  return 0;
}

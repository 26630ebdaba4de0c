// huepilot-tune --calibrate: the camera's matrix and lens distortion from
// pictures of a printed chessboard, through OpenCV's calib3d
// (findChessboardCorners, cornerSubPix, calibrateCamera).
#ifndef HUEPILOT_CALIBRATION_H
#define HUEPILOT_CALIBRATION_H

#include <ostream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "geometry/camera_model.h"

// Fewer pictures than this give no calibration; fewer than the advised
// number give one with a warning (each picture adds the board's pose, six
// unknowns, beside the nine of the camera).
const int fewestCalibrationPictures = 3;
const int advisedCalibrationPictures = 10;
// Below this share of the picture under the boards, the distortion near the
// edges is a guess: a warning says so.
const double advisedCornerCoverage = 0.5;

struct CalibrationPicture {
  std::string name;  // as the reports name it: a file, or "frame N"
  cv::Mat image;     // as read, colour or grey
};

struct CalibrationResult {
  CameraModel camera;
  double rms = 0;                     // reprojection error, pixels
  int used = 0;                       // pictures whose board was found
  std::vector<std::string> dropped;   // "NAME: why", one per picture left out
  double coverage = 0;                // share of the picture inside some board's corners
};

// Finds the board (inner corners board.width x board.height, squares of
// square metres) in every picture and calibrates from those it was found
// in; false with problem set to one line when no calibration comes of them.
bool calibrateFromPictures(const std::vector<CalibrationPicture>& pictures, cv::Size board, double square,
                     CalibrationResult& result, std::string& problem);

// The pictures of a source: an image sequence pattern (with %), a folder's
// image files in name order, or a video's frames (at most maxPictures, spread
// over it). False with problem set when nothing could be read.
bool readCalibrationPictures(const std::string& source, std::vector<CalibrationPicture>& pictures,
                             std::string& problem);

// The whole of --calibrate: reads, calibrates, reports on out (and the
// warnings on err) and writes the camera_info file. Its exit status: 0, or
// 1 with the problem on err.
int runCalibration(const std::string& source, cv::Size board, double square, const std::string& outFile,
                   std::ostream& out, std::ostream& err);

#endif

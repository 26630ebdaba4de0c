// The calibration file: ROS's camera_info YAML (image_width, image_height,
// camera_name, camera_matrix, distortion_model plumb_bob,
// distortion_coefficients, rectification_matrix, projection_matrix), which
// huepilot-tune --calibrate writes, and OpenCV's FileStorage form
// (camera_matrix and distortion_coefficients as !!opencv-matrix, with
// image_width and image_height), which OpenCV's calibration sample writes,
// in YAML, XML or JSON. All are read through OpenCV's FileStorage, which
// huepilot already links (its core), rather than a YAML library of its own.
#ifndef HUEPILOT_CAMERA_FILE_H
#define HUEPILOT_CAMERA_FILE_H

#include <string>

#include "geometry/camera_model.h"

// The largest calibration file read: a camera_info is under a kilobyte.
const long largestCameraFileBytes = 1 << 20;
// The deepest nesting read (a camera_info nests two levels, OpenCV's XML
// three): what nests deeper is refused before it is parsed.
const int deepestCameraFileNesting = 16;

// Reads a calibration from text; false with problem set to one line (the
// missing or bad key) when it is not one.
bool readCameraText(const std::string& text, CameraModel& camera, std::string& problem);

// Reads a calibration file; false with problem set to one line naming it.
bool readCameraFile(const std::string& path, CameraModel& camera, std::string& problem);

// The camera as ROS's camera_info YAML: the identity rectification and the
// projection matrix [K | 0] of a single camera.
std::string cameraInfoYaml(const CameraModel& camera);

// True when a frame of size may be measured with camera; else problem holds
// one line: a calibration holds for the picture size it was made at.
bool cameraFitsFrames(const CameraModel& camera, cv::Size size, std::string& problem);

#endif

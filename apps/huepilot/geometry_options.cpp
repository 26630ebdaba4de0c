/*
 * Reads the geometry options into GeometrySettings and checks them against each other once they
 * are all known. The length and angle readers share readLength, which tests the range and words
 * the problem. checkGeometrySettings then looks at the combinations and, last, loads the
 * calibration file into settings.camera. reportGeometrySettings prints from the filled record, so
 * it belongs after a successful check.
 */
#include "apps/huepilot/geometry_options.h"

#include <cmath>
#include <cstdio>

#include "common/option_values.h"
#include "geometry/camera_file.h"

namespace {

// A number of unit from low to high (low itself only when lowIncluded).
bool readLength(const char* option, const char* unit, const char* value, double low, bool lowIncluded, double high,
                double& field, std::string& problem) {
  double read;
  // The low bound is written as a negated comparison so that a NaN, for which every comparison is
  // false, is refused as well. For --target-size the bounds are above 0 and up to 10: 0 is
  // refused, 10 is taken.
  if (!parseReal(value, read) || !(lowIncluded ? read >= low : read > low) || read > high) {
    char range[96];
    // Both formats take the same low, high and unit, so one argument list serves either choice.
    std::snprintf(range, sizeof range, lowIncluded ? "from %g to %g %s" : "above %g and up to %g %s", low, high, unit);
    problem = std::string(option) + ": not a number " + range + ": " + quoted(value);
    return false;
  }
  // The field is written only here, so a refused value leaves the earlier setting in place.
  field = read;
  return true;
}

}  // namespace

bool readCalibrationOption(const char* value, GeometrySettings& settings, std::string&) {
  settings.calibrationFile = value;  // read once every option is known
  return true;
}

bool readTargetSizeOption(const char* value, GeometrySettings& settings, std::string& problem) {
  return readLength("--target-size", "metres", value, 0, false, largestTargetSize, settings.targetSize, problem);
}

bool readCameraHeightOption(const char* value, GeometrySettings& settings, std::string& problem) {
  return readLength("--camera-height", "metres", value, 0, false, largestCameraHeight, settings.cameraHeight, problem);
}

bool readCameraPitchOption(const char* value, GeometrySettings& settings, std::string& problem) {
  // A flag of its own, since no pitch from -90 to 90 could stand for "not given". The later check
  // uses it to ask for --camera-height.
  settings.cameraPitchGiven = true;
  return readLength("--camera-pitch", "degrees", value, -90, true, 90, settings.cameraPitch, problem);
}

bool readTargetHeightOption(const char* value, GeometrySettings& settings, std::string& problem) {
  settings.targetHeightGiven = true;
  return readLength("--target-height", "metres", value, 0, true, largestCameraHeight, settings.targetHeight, problem);
}

bool readFollowDistanceOption(const char* value, double& distance, std::string& problem) {
  return readLength("--follow-distance", "metres", value, 0, false, largestFollowDistance, distance, problem);
}

bool checkGeometrySettings(GeometrySettings& settings, double followDistance, bool driveFollow, std::string& problem) {
  // A finite height is what says that --camera-height was given, so the value of an unset height
  // has to be infinite or NaN.
  const bool ground = std::isfinite(settings.cameraHeight);
  if ((settings.cameraPitchGiven || settings.targetHeightGiven) && !ground) {
    problem = "--camera-pitch and --target-height need --camera-height";
  } else if (ground && settings.targetHeight == settings.cameraHeight) {
    // The comparison is exact: with both at 0.3 a ray from the camera runs within or beside the
    // plane, while 0.3 and 0.29 pass.
    problem = "--target-height is --camera-height: the rays through the targets never meet that plane";
  } else if (followDistance > 0 && settings.targetSize <= 0) {
    problem = "--follow-distance needs --target-size: a range comes from the target's real size";
  } else if (followDistance > 0 && !driveFollow) {
    problem = "--follow-distance needs --drive follow";
  } else if (!settings.calibrationFile.empty() &&
             !readCameraFile(settings.calibrationFile, settings.camera, problem)) {
    // The file is tried last in the chain, so it is not opened when an option is missing. The
    // reader's own problem is kept and gets the option's name in front.
    problem = "--calibration: " + problem;
  } else {
    return true;
  }
  return false;
}

void reportGeometrySettings(std::ostream& out, const GeometrySettings& settings) {
  if (!settings.calibrationFile.empty()) {
    const CameraModel& c = settings.camera;
    out << "calibration: " << settings.calibrationFile << ", " << c.imageSize.width << "x" << c.imageSize.height
        << ", focal lengths " << c.fx << " and " << c.fy << " px" << std::endl;
  }
  if (settings.targetSize > 0) out << "target size: " << settings.targetSize << " m" << std::endl;
  // Pitch and target height are printed with the camera height alone, because without it they have
  // no use.
  if (std::isfinite(settings.cameraHeight)) {
    out << "camera: " << settings.cameraHeight << " m up, pitched " << settings.cameraPitch
        << " degrees down; targets' centres " << settings.targetHeight << " m up" << std::endl;
  }
}

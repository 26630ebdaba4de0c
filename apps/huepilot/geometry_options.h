// The values of the geometry options: --calibration, --target-size,
// --camera-height, --camera-pitch, --target-height and --follow-distance,
// read into GeometrySettings (and the follow controller's distance); each
// false, with problem set to one line, for a value it does not take.
#ifndef HUEPILOT_GEOMETRY_OPTIONS_H
#define HUEPILOT_GEOMETRY_OPTIONS_H

#include <ostream>
#include <string>

#include "geometry/target_geometry.h"

// The largest lengths taken, metres: beyond them a value is a typing error
// (millimetres for metres, say) rather than a setting.
const double largestTargetSize = 10;
const double largestCameraHeight = 100;
const double largestFollowDistance = 100;

bool readCalibrationOption(const char* value, GeometrySettings& settings, std::string& problem);
bool readTargetSizeOption(const char* value, GeometrySettings& settings, std::string& problem);    // metres
bool readCameraHeightOption(const char* value, GeometrySettings& settings, std::string& problem);  // metres
bool readCameraPitchOption(const char* value, GeometrySettings& settings, std::string& problem);   // -90 to 90 degrees
bool readTargetHeightOption(const char* value, GeometrySettings& settings, std::string& problem);  // metres
bool readFollowDistanceOption(const char* value, double& distance, std::string& problem);          // metres

// After every option: the options that need another have it, and the
// calibration file is read into settings.camera.
bool checkGeometrySettings(GeometrySettings& settings, double followDistance, bool driveFollow, std::string& problem);

// The start-up lines of the settings given; nothing without them.
void reportGeometrySettings(std::ostream& out, const GeometrySettings& settings);

#endif

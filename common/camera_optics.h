// The camera's optics as the follow controller and the MAVLink link read
// them: its fields of view, one home for both defaults.
#ifndef HUEPILOT_CAMERA_OPTICS_H
#define HUEPILOT_CAMERA_OPTICS_H

// The 62-degree camera module's fields of view in degrees (--hfov, --vfov).
const double defaultHorizontalFovDegrees = 62.2;
const double defaultVerticalFovDegrees = 48.8;

struct CameraOptics {
  double horizontalFovDegrees = defaultHorizontalFovDegrees;
  double verticalFovDegrees = defaultVerticalFovDegrees;
};

#endif

// --mavlink's settings and their defaults: where LANDING_TARGET and
// HEARTBEAT go, the IDs they are sent as, the optics that turn a target's
// place in the frame into angles.
#ifndef HUEPILOT_MAVLINK_SETTINGS_H
#define HUEPILOT_MAVLINK_SETTINGS_H

#include <string>

#include "common/camera_optics.h"
#include "drive_line/serial_line.h"

// The speed of serial:PATH without :BAUD, in bits per second: a telemetry
// port's usual speed.
const long defaultMavlinkSerialRate = 57600;

const int defaultMavlinkSystemId = 1;
const int defaultMavlinkComponentId = 100;  // MAV_COMP_ID_CAMERA

struct MavlinkSettings {
  bool on = false;  // --mavlink udp:HOST:PORT or serial:PATH[:BAUD] was given
  std::string host;  // udp
  int port = 0;
  SerialTarget serial;  // serial: its path is not empty
  int systemId = defaultMavlinkSystemId;        // --mavlink-system
  int componentId = defaultMavlinkComponentId;  // --mavlink-component
  CameraOptics optics;  // --hfov (the follow settings'), --vfov
};

#endif

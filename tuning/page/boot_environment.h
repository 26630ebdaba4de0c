// The settings of huepilot's boot service, /etc/default/huepilot: one
// variable per value the unit (packaging/huepilot.service) puts on
// huepilot's command line. The packaged file is this file for the default
// settings, and the tuning page's download this file for the page's.
#ifndef HUEPILOT_BOOT_ENVIRONMENT_H
#define HUEPILOT_BOOT_ENVIRONMENT_H

#include <string>

#include "drive_line/serial_line.h"
#include "track/colour_window.h"

// The defaults are the package's: the device names its example udev rule
// gives, huepilot's line speed, a window that keeps an orange target.
struct BootSettings {
  std::string camera = "/dev/huepilot-camera";  // HUEPILOT_CAMERA: --camera
  std::string serial = "/dev/huepilot-serial";  // HUEPILOT_SERIAL: --serial
  // HUEPILOT_HMIN ... HUEPILOT_VMAX, the first six values; a wrapping hue
  // adds --hue-wrap to HUEPILOT_OPTIONS.
  ColourWindow window = {8, 24, 150, 255, 120, 255, false};
  int debugMode = 0;    // HUEPILOT_DEBUG, the seventh value
  std::string options;  // HUEPILOT_OPTIONS: further options, such as "--stats 60"
  long baud = defaultBaudRate;  // HUEPILOT_BAUD: --baud
};

// True when text can stand between double quotes in the file and reach the
// service unchanged: printable ASCII without quotes, backslashes, dollar
// signs or backquotes.
bool bootValueAllowed(const std::string& text);

// The file's text, with a comment on each setting. Every value must be
// allowed.
std::string bootEnvironmentFile(const BootSettings& settings);

#endif

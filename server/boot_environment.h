// The environment file of the boot service, /etc/default/huepilot: the
// settings huepilot is started with, one shell-style variable each.
#ifndef HUEPILOT_BOOT_ENVIRONMENT_H
#define HUEPILOT_BOOT_ENVIRONMENT_H

#include <string>

#include "track/frame_pipeline.h"

struct BootSettings {
  std::string camera;   // HUEPILOT_CAMERA: huepilot's --camera
  std::string serial;   // HUEPILOT_SERIAL: its --serial
  ColourWindow window;  // HUEPILOT_WINDOW: "hMin hMax sMin sMax vMin vMax";
                        // a wrapping hue adds --hue-wrap to HUEPILOT_OPTIONS
  int debugMode;        // HUEPILOT_DEBUG
  std::string options;  // HUEPILOT_OPTIONS: further options, such as "--baud 115200"
};

// True when text can stand between double quotes in the file and reach the
// service unchanged: printable ASCII without quotes, backslashes, dollar
// signs or backquotes.
bool bootValueAllowed(const std::string& text);

// The file's text. Every value must be allowed.
std::string bootEnvironmentFile(const BootSettings& settings);

#endif

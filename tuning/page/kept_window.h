// The window kept by the tuning page for huepilot's next start
// (--settings-file PATH): one line,
//   HUEPILOT_KEPT_WINDOW="--hue-wrap 170 10 150 255 100 255"
// with the window as huepilot's arguments give it ("--hue-wrap " only when
// it wraps), each bound 0 to 255. With several colour signatures a second
// line holds the windows of signatures 2 on, as --signature gives them,
// separated by single spaces:
//   HUEPILOT_KEPT_SIGNATURES="100,130,140,255,136,255 20,30,150,255,150,255"
// With a region tested (--region), a last line holds it as --region gives it:
//   HUEPILOT_KEPT_REGION="0,240,640,240"
// Nothing else is in the file.
#ifndef HUEPILOT_KEPT_WINDOW_H
#define HUEPILOT_KEPT_WINDOW_H

#include <string>
#include <vector>

#include <opencv2/core/types.hpp>

#include "track/colour_window.h"

// What the file keeps: the window, and the windows of signatures 2 on
// (none without --signature).
struct KeptSettings {
  ColourWindow window = {};
  std::vector<ColourWindow> signatures;
  cv::Rect region;  // empty: none kept
};

// The file's whole text for settings, its line ends included.
std::string keptSettingsText(const KeptSettings& settings);

// Reads text as the file's whole content: false, with problem saying what
// is wrong, unless it is exactly the window's well-formed line, and the
// signatures' and the region's if any. Signatures read go round the hue circle when hMin
// lies above hMax, as --signature's do.
bool parseKeptSettings(const std::string& text, KeptSettings& settings, std::string& problem);

enum KeptWindowState { keptWindowAbsent, keptWindowRead, keptWindowUnusable };
// Reads the file at path: absent (no such file), read into settings, or
// unusable with problem saying why (malformed, or not readable).
KeptWindowState readKeptSettings(const std::string& path, KeptSettings& settings, std::string& problem);

// Replaces the file at path with settings' text, as a kept file (synced to
// the disk before it takes the name); false with problem holding the
// reason (the system's words) when it cannot.
bool keepSettings(const std::string& path, const KeptSettings& settings, std::string& problem);
// Removes the file at path (a regular file, or a symbolic link itself);
// true when it is gone (or was never there), false with problem holding
// the reason, anything else at the path included.
bool forgetWindow(const std::string& path, std::string& problem);

#endif

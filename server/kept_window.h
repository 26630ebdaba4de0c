// The window kept by the tuning page for huepilot's next start
// (--settings-file PATH): one line,
//   HUEPILOT_KEPT_WINDOW="--hue-wrap 170 10 150 255 100 255"
// with the window as huepilot's arguments give it ("--hue-wrap " only when
// it wraps), each bound 0 to 255, and nothing else in the file.
#ifndef HUEPILOT_KEPT_WINDOW_H
#define HUEPILOT_KEPT_WINDOW_H

#include <string>

#include "track/colour_window.h"

// The file's whole text for window, its line end included.
std::string keptWindowText(const ColourWindow& window);

// Reads text as the file's whole content: false, with problem saying what
// is wrong, unless it is exactly one well-formed line.
bool parseKeptWindow(const std::string& text, ColourWindow& window, std::string& problem);

enum KeptWindowState { keptWindowAbsent, keptWindowRead, keptWindowUnusable };
// Reads the file at path: absent (no such file), read into window, or
// unusable with problem saying why (malformed, or not readable).
KeptWindowState readKeptWindow(const std::string& path, ColourWindow& window, std::string& problem);

// Replaces the file at path with window's text, as a kept file (synced to
// the disk before it takes the name); false with problem holding the
// reason (the system's words) when it cannot.
bool keepWindow(const std::string& path, const ColourWindow& window, std::string& problem);
// Removes the file at path (a regular file, or a symbolic link itself);
// true when it is gone (or was never there), false with problem holding
// the reason, anything else at the path included.
bool forgetWindow(const std::string& path, std::string& problem);

#endif

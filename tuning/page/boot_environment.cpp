/*
 * Builds the service's settings file as one string, explanatory comment lines alternating with
 * variable assignments. Values go between the quotes exactly as given, with no check or escaping
 * on the way, so the caller has to pass each string through bootValueAllowed first. Nothing is
 * written to disk here; the text is only returned.
 */
#include "tuning/page/boot_environment.h"

#include <sstream>

#include "track/tracking.h"

namespace {

// NAME="value": read alike by systemd's EnvironmentFile= and by a shell.
std::string assignment(const char* name, const std::string& value) {
  // A double quote inside value would end the assignment early. The line end is part of the
  // result, so a following assignment starts on its own line.
  return std::string(name) + "=\"" + value + "\"\n";
}

// Takes the int and long settings by conversion, then hands the decimal text to the string
// overload: an upper bound of -1 becomes "-1" in quotes.
std::string assignment(const char* name, long long value) { return assignment(name, std::to_string(value)); }

}  // namespace

// An empty text passes, since an empty value between the quotes is valid.
bool bootValueAllowed(const std::string& text) {
  for (char c : text) {
    // Bytes from 0x80 up fail whether char is signed (they are negative, below 0x20) or unsigned
    // (above 0x7e), so UTF-8 text is refused. Refusing the newline keeps a value from starting a
    // further line in the file.
    if (c < 0x20 || c > 0x7e || c == '"' || c == '\\' || c == '$' || c == '`' || c == '\'') return false;
  }
  return true;
}

std::string bootEnvironmentFile(const BootSettings& s) {
  const ColourWindow& w = s.window;
  // Only the window is set, the other tracking settings keep their defaults, so the arguments made
  // from it reflect the window alone.
  TrackingSettings tracking;
  tracking.window = w;
  const std::string windowOptions = trackingArguments(tracking, optionsOnly);  // "--hue-wrap" or ""
  // Joins the two parts with a space only when both exist: "--hue-wrap" and "--stats 60" give
  // "--hue-wrap --stats 60", while either one alone stands without a stray space.
  const std::string options =
      windowOptions.empty() ? s.options : (s.options.empty() ? windowOptions : windowOptions + " " + s.options);
  // Every explanatory line has to begin with "#", the sample HUEPILOT_OPTIONS lines included;
  // without it a sample would become a real assignment. The literals that open with a bare line
  // end make the blank line between sections.
  std::ostringstream text;
  text << "# Settings of the huepilot service (huepilot.service), read from\n"
          "# /etc/default/huepilot. After a change:\n"
          "#   systemctl restart huepilot\n"
          "# Each value stands between double quotes and holds no quotes, backslashes,\n"
          "# dollar signs or backquotes.\n"
          "\n"
          "# The camera: a device path, a capture index (0, 1, ...), a video file or a\n"
          "# GStreamer pipeline. /dev/huepilot-camera is the name the example udev rule\n"
          "# gives it (/usr/share/doc/huepilot/examples/60-huepilot.rules).\n"
       << assignment("HUEPILOT_CAMERA", s.camera)
       << "\n"
          "# The motor controller's serial device and its speed in bits per second.\n"
       << assignment("HUEPILOT_SERIAL", s.serial) << assignment("HUEPILOT_BAUD", s.baud)
       << "\n"
          "# The colour window in OpenCV's HSV: hue 0-"
       << highestHueBound << ", saturation and value 0-" << highestChannelBound
       << "\n"
          "# (-1 as an upper bound means no limit).\n"
       << assignment("HUEPILOT_HMIN", w.hMin) << assignment("HUEPILOT_HMAX", w.hMax)
       << assignment("HUEPILOT_SMIN", w.sMin) << assignment("HUEPILOT_SMAX", w.sMax)
       << assignment("HUEPILOT_VMIN", w.vMin) << assignment("HUEPILOT_VMAX", w.vMax)
       << "\n"
          "# 1: print traces to the journal and write segmented-smooth.jpg and\n"
          "# blob.jpg in /var/lib/huepilot every processed frame; 0: none.\n"
       << assignment("HUEPILOT_DEBUG", s.debugMode)
       << "\n"
          "# Further options of huepilot, given before the seven values (huepilot\n"
          "# --help lists them; --hue-wrap for a hue window that wraps round 180), for\n"
          "# example:\n"
          "#   HUEPILOT_OPTIONS=\"--camera-api v4l2 --size 640x480 --fourcc MJPG --stats 60\"\n"
          "# A camera that stalls or vanishes: stop, end with status 3 and be restarted\n"
          "# after 2 s without a frame (--reopen-camera: reopen it instead):\n"
          "#   HUEPILOT_OPTIONS=\"--camera-timeout 2\"\n"
          "# The last minute of frames in memory, saved under /var/lib/huepilot on\n"
          "# systemctl kill -s USR1 huepilot and when the service stops:\n"
          "#   HUEPILOT_OPTIONS=\"--rewind 60 --rewind-on-exit\"\n"
          "# The tuning page (--serve), the MQTT link (--mqtt) and MAVLink over UDP\n"
          "# (--mavlink udp:...) need the network, which the unit closes. Open it\n"
          "# for them with the example drop-in:\n"
          "#   sudo install -D -m 644 /usr/share/doc/huepilot/examples/huepilot-network.conf "
          "/etc/systemd/system/huepilot.service.d/network.conf\n"
          "#   sudo systemctl daemon-reload\n"
          "# The tuning page while driving, off by default: its address and token\n"
          "# are in journalctl -u huepilot. A window kept with the page's button (in\n"
          "# /var/lib/huepilot/kept-settings) replaces the window above until its\n"
          "# forget button removes it.\n"
          "#   HUEPILOT_OPTIONS=\"--serve 0.0.0.0:8080\"\n"
       << assignment("HUEPILOT_OPTIONS", options);
  return text.str();
}

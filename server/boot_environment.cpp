/*
 * Builds the text of a shell-style settings file and tests values for it; the builder escapes
 * nothing, so strings must pass the test first.
 */
#include "server/boot_environment.h"

#include <sstream>

bool bootValueAllowed(const std::string& text) {
  for (char c : text) {
    // Where char is signed, bytes from 0x80 up are negative and fail the first comparison;
    // elsewhere they fail the second.
    if (c < 0x20 || c > 0x7e || c == '"' || c == '\\' || c == '$' || c == '`' || c == '\'') return false;
  }
  return true;
}

// With a wrapping hue, options "--baud 115200" become "--hue-wrap --baud 115200".
std::string bootEnvironmentFile(const BootSettings& s) {
  const ColourWindow& w = s.window;
  std::ostringstream text;
  text << "# huepilot's settings for its boot service: /etc/default/huepilot\n"
       << "HUEPILOT_CAMERA=\"" << s.camera << "\"\n"
       << "HUEPILOT_SERIAL=\"" << s.serial << "\"\n"
       << "HUEPILOT_WINDOW=\"" << colourWindowNumbers(w) << "\"\n"
       << "HUEPILOT_DEBUG=\"" << s.debugMode << "\"\n"
       << "HUEPILOT_OPTIONS=\"" << (w.hueWrap ? (s.options.empty() ? "--hue-wrap" : "--hue-wrap " + s.options) : s.options)
       << "\"\n";
  return text.str();
}

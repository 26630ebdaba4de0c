/*
 * Turns a processed frame's outcome into one JSON text without a line end. frameTargetsJson writes
 * the head, has appendTarget add an object per target in list order, then closes the array and
 * adds steer and command. Strings go in unescaped, so a quote or backslash in the command would
 * break the line.
 */
#include "outputs/json_lines/frame_json.h"

#include <cstdio>

namespace {

void appendTarget(std::string& out, const TargetReport& t) {
  char text[384];
  std::snprintf(text, sizeof text,
                "{\"sig\":%d,\"id\":%ld,\"age\":%ld,\"lost\":%ld,\"x\":%.3f,\"y\":%.3f,\"area\":%u,"
                "\"box\":[%d,%d,%d,%d],\"fullness\":%.4f,\"aspect\":%.4f,\"bearing\":%.3f}",
                t.signature, t.id, t.age, t.lost, t.centroid.x, t.centroid.y, t.area, t.minx, t.miny, t.maxx, t.maxy,
                t.fullness, t.aspect, t.bearing);
  out += text;
  if (t.code != 0) {
    // A colour code: its number in octal as users write it, and its angle.
    out.pop_back();
    // The closing brace just taken off comes back after these two fields; a code of decimal 10
    // goes out as "12".
    std::snprintf(text, sizeof text, ",\"code\":\"%o\",\"angle\":%d}", static_cast<unsigned int>(t.code), t.codeAngle);
    out += text;
  }
}

}  // namespace

std::string frameTargetsJson(const FrameOutcome& outcome) {
  char head[96];
  std::snprintf(head, sizeof head, "{\"frame\": %ld, \"time\": %.6f, \"targets\": [", outcome.cameraFrame,
                outcome.startTime);
  std::string out = head;
  out.reserve(out.size() + 160 * outcome.targets.size() + 48);
  for (std::size_t k = 0; k < outcome.targets.size(); ++k) {
    if (k) out += ", ";
    appendTarget(out, outcome.targets[k]);
  }
  out += "], \"steer\": ";
  // ID 0 counts as a real target; only a negative steerId gives null.
  out += outcome.steerId >= 0 ? std::to_string(outcome.steerId) : "null";
  // The command is huepilot's own text: letters, digits, commas and signs.
  out += ", \"command\": \"" + outcome.command + "\"}";
  return out;
}

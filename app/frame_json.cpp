/*
 * Turns one frame's outcome into a list of targets and into a JSON object. reportedTargets settles
 * which targets count, building one from the chosen blob when the frame has no targets of its own;
 * frameTargetsJson writes that list out through targetJson, number and quotedCommand. leadTarget
 * reads such a list on its own and picks one entry.
 */
#include "app/frame_json.h"

#include <cmath>
#include <cstdio>

namespace {

// Needs a non-null decision.chosen, which reportedTargets checks first. Fields not set here keep
// the defaults of TargetReport.
TargetReport chosenBlobTarget(const FrameOutcome& outcome) {
  const CvBlob& blob = *outcome.decision.chosen;
  TargetReport target;
  target.age = 1;
  target.centroid = blob.centroid;
  target.area = blob.area;
  target.minx = static_cast<int>(blob.minx);
  target.miny = static_cast<int>(blob.miny);
  target.maxx = static_cast<int>(blob.maxx);
  target.maxy = static_cast<int>(blob.maxy);
  // The box edges are pixels inside the blob, hence the + 1: minx 10 and maxx 19 make a width of
  // 10. With a height of 5 and 25 pixels of area, fullness is 0.5 and aspect 2.
  const double boxArea = double(blob.maxx - blob.minx + 1) * double(blob.maxy - blob.miny + 1);
  target.fullness = blob.area / boxArea;
  target.aspect = double(blob.maxx - blob.minx + 1) / double(blob.maxy - blob.miny + 1);
  target.bearing = outcome.decision.steering.bearing;
  return target;
}

std::string number(double value) {
  // JSON has no notation for NaN or infinity, so such a value becomes null and the line still
  // parses.
  if (!std::isfinite(value)) return "null";
  char text[40];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

// The command is the line's own text ("D,87,-87"): no character needs escaping
// but a stray quote or backslash, which are kept out all the same.
std::string quotedCommand(const std::string& command) {
  std::string text = "\"";
  for (const char c : command) {
    if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) continue;
    text += c;
  }
  return text + "\"";
}

std::string targetJson(const TargetReport& t) {
  return "{\"signature\":" + std::to_string(t.signature) + ",\"id\":" + std::to_string(t.id) +
         ",\"age\":" + std::to_string(t.age) + ",\"x\":" + number(t.centroid.x) + ",\"y\":" + number(t.centroid.y) +
         ",\"area\":" + std::to_string(t.area) + ",\"box\":[" + std::to_string(t.minx) + "," +
         std::to_string(t.miny) + "," + std::to_string(t.maxx) + "," + std::to_string(t.maxy) +
         "],\"bearing\":" + number(t.bearing) + "}";
}

}  // namespace

std::vector<TargetReport> reportedTargets(const FrameOutcome& outcome) {
  if (!outcome.targets.empty()) return outcome.targets;
  if (outcome.decision.chosen == nullptr) return {};
  return {chosenBlobTarget(outcome)};
}

// The result points into targets and is valid only as long as that vector is.
const TargetReport* leadTarget(const std::vector<TargetReport>& targets, long steerId) {
  const TargetReport* largest = nullptr;
  for (const TargetReport& target : targets) {
    // A steered target with a non-zero lost count is not returned here, though it can still win as
    // the largest. On equal areas the earlier entry stays.
    if (target.id == steerId && target.lost == 0) return &target;
    if (largest == nullptr || target.area > largest->area) largest = &target;
  }
  return largest;
}

std::string frameTargetsJson(const FrameOutcome& outcome) {
  const std::vector<TargetReport> targets = reportedTargets(outcome);
  long steerId = outcome.steerId;
  // The single target then comes from the chosen blob, so steerId is set to the id that target
  // carries.
  if (outcome.targets.empty() && !targets.empty()) steerId = 0;
  const double time = std::isfinite(outcome.captureTime) ? outcome.captureTime : outcome.startTime;
  std::string text = "{\"frame\":" + std::to_string(outcome.processedFrame) + ",\"time\":" + number(time) +
                     ",\"command\":" + quotedCommand(outcome.command) +
                     ",\"sent\":" + (outcome.sentWhole ? "true" : "false") +
                     ",\"steerId\":" + std::to_string(steerId) + ",\"targets\":[";
  for (std::size_t i = 0; i < targets.size(); ++i) {
    text += (i ? "," : "") + targetJson(targets[i]);
  }
  return text + "]}";
}

/*
 * Extends a target's JSON object that must already hold a field, since each piece appended starts
 * with a comma.
 */
#include "geometry/geometry_json.h"

#include <cstdio>

void appendGeometryJson(std::string& out, const TargetGeometry& g) {
  char text[192];
  std::snprintf(text, sizeof text, ",\"yaw\":%.3f,\"pitch\":%.3f", g.direction.yaw, g.direction.pitch);
  out += text;
  if (g.hasRange) {
    std::snprintf(text, sizeof text, ",\"range\":%.4f,\"position\":[%.4f,%.4f,%.4f]", g.range, g.position.x,
                  g.position.y, g.position.z);
    out += text;
  }
  // Needs no range: a target cut by the picture's edge can still have this.
  if (g.hasGround) {
    std::snprintf(text, sizeof text, ",\"ground\":[%.4f,%.4f]", g.groundForward, g.groundRight);
    out += text;
  }
}

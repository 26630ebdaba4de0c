// A target's geometry as the JSON fields its line carries after its own.
#ifndef HUEPILOT_GEOMETRY_JSON_H
#define HUEPILOT_GEOMETRY_JSON_H

#include <string>

#include "geometry/target_geometry.h"

// ,"yaw":Y,"pitch":P (degrees, 3 decimals), then where known
// ,"range":R,"position":[X,Y,Z] and ,"ground":[F,R] (metres, 4 decimals),
// appended to out: the fields a target's object gains, without its braces.
void appendGeometryJson(std::string& out, const TargetGeometry& geometry);

#endif

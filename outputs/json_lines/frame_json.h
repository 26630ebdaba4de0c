// One processed frame's targets as one line of JSON, for --blobs-out and
// every link that sends the same record.
#ifndef HUEPILOT_FRAME_JSON_H
#define HUEPILOT_FRAME_JSON_H

#include <string>

#include "frame/frame_outcome.h"

// {"frame": n, "time": s, "targets": [{"sig":1,"id":7,"age":12,"lost":0,
// "x":..,"y":..,"area":..,"box":[x0,y0,x1,y1],"fullness":..,"aspect":..,
// "bearing":..}, ...], "steer": id or null, "command": "D,l,r"}, without a
// line end: frame is the camera's frame number (from 1), time the frame's
// start of processing in monotonic seconds, x and y the centroid, box
// inclusive, steer the id steered toward. Targets missed in this frame
// come with lost above 0 and their last box.
std::string frameTargetsJson(const FrameOutcome& outcome);

#endif

// One processed frame as the links report it: its targets, and the frame as
// one JSON object (the MQTT link's message on PREFIX/targets).
#ifndef HUEPILOT_FRAME_JSON_H
#define HUEPILOT_FRAME_JSON_H

#include <string>
#include <vector>

#include "track/frame_outcome.h"

// The frame's targets: outcome.targets where the frame has them, else the
// chosen blob as the one target (signature 1, id 0, steered), else none.
std::vector<TargetReport> reportedTargets(const FrameOutcome& outcome);

// The target steered toward (steerId), else the largest; NULL for none.
const TargetReport* leadTarget(const std::vector<TargetReport>& targets, long steerId);

// The frame as one line of JSON:
// {"frame":N,"time":S,"command":"D,l,r","sent":true,"steerId":ID,
//  "targets":[{"signature":1,"id":0,"age":A,"x":X,"y":Y,"area":P,
//              "box":[minx,miny,maxx,maxy],"bearing":B}, ...]}
// time is the capture time in monotonic seconds (the start of its
// processing where the source gives none).
std::string frameTargetsJson(const FrameOutcome& outcome);

#endif

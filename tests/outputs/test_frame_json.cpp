// A frame's targets as one JSON line: a plain target's object as it always
// was, and a colour code's with its number in octal and its angle after
// the bearing.
#include <gtest/gtest.h>

#include "outputs/json_lines/frame_json.h"

namespace {

TEST(FrameJson, AColourCodeAddsItsNumberInOctalAndItsAngle) {
  FrameOutcome outcome;
  outcome.cameraFrame = 7;
  outcome.startTime = 12.5;
  outcome.command = "D,219,-219";
  TargetReport plain;
  plain.id = 1, plain.age = 2, plain.centroid = {10.5, 20.25}, plain.area = 30;
  plain.minx = 1, plain.miny = 2, plain.maxx = 3, plain.maxy = 4;
  plain.fullness = 0.5, plain.aspect = 1, plain.bearing = -3.5;
  TargetReport code = plain;
  code.signature = code.code = 83;  // tags 1, 2, 3: octal 123
  code.codeAngle = -150;
  code.id = 2;
  outcome.targets = {plain, code};
  outcome.steerId = 2;
  EXPECT_EQ(frameTargetsJson(outcome),
            "{\"frame\": 7, \"time\": 12.500000, \"targets\": ["
            "{\"sig\":1,\"id\":1,\"age\":2,\"lost\":0,\"x\":10.500,\"y\":20.250,\"area\":30,\"box\":[1,2,3,4],"
            "\"fullness\":0.5000,\"aspect\":1.0000,\"bearing\":-3.500}, "
            "{\"sig\":83,\"id\":2,\"age\":2,\"lost\":0,\"x\":10.500,\"y\":20.250,\"area\":30,\"box\":[1,2,3,4],"
            "\"fullness\":0.5000,\"aspect\":1.0000,\"bearing\":-3.500,\"code\":\"123\",\"angle\":-150}"
            "], \"steer\": 2, \"command\": \"D,219,-219\"}");
}

}  // namespace

// A frame's targets as one JSON line: a plain target's object as it always
// was, a colour code's with its number in octal and its angle after the
// bearing, and the fields and time the geometry adds.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include "outputs/json_lines/blobs_out.h"
#include "outputs/json_lines/frame_json.h"
#include "support/temp_dir.h"

namespace {

TargetReport seenTarget() {
  TargetReport t;
  t.id = 1;
  t.age = 1;
  t.centroid = {485.843, 275.12};
  t.area = 2903;
  t.minx = 456, t.miny = 246, t.maxx = 515, t.maxy = 305;
  t.fullness = 0.8064;
  t.aspect = 1.0;
  t.bearing = 11.957;
  return t;
}

FrameOutcome outcomeWith(const TargetReport& target) {
  FrameOutcome outcome;
  outcome.cameraFrame = 7;
  outcome.captureTime = 2193.262110;
  outcome.startTime = 2193.275564;
  outcome.targets = {target};
  outcome.steerId = 1;
  outcome.command = "D,219,-219";
  return outcome;
}

// The same frame with its target measured, and its line: the geometry's
// fields after the bearing, and the capture time.
FrameOutcome measuredOutcome() {
  TargetReport measured = seenTarget();
  measured.measured = true;
  measured.geometry.direction.yaw = 12.5;
  measured.geometry.direction.pitch = -2.25;
  FrameOutcome outcome = outcomeWith(measured);
  outcome.measured = true;
  return outcome;
}
const std::string measuredLine =
    "{\"frame\": 7, \"time\": 2193.262110, \"targets\": [{\"sig\":1,\"id\":1,\"age\":1,\"lost\":0,"
    "\"x\":485.843,\"y\":275.120,\"area\":2903,\"box\":[456,246,515,305],\"fullness\":0.8064,"
    "\"aspect\":1.0000,\"bearing\":11.957,\"yaw\":12.500,\"pitch\":-2.250}], \"steer\": 1, "
    "\"command\": \"D,219,-219\"}";

TEST(FrameJson, TheGeometryAddsItsFieldsAndTheCaptureTime) {
  // Without it, the line of docs/options.md, byte for byte.
  const std::string plain =
      "{\"frame\": 7, \"time\": 2193.275564, \"targets\": [{\"sig\":1,\"id\":1,\"age\":1,\"lost\":0,\"x\":485.843,"
      "\"y\":275.120,\"area\":2903,\"box\":[456,246,515,305],\"fullness\":0.8064,\"aspect\":1.0000,"
      "\"bearing\":11.957}], \"steer\": 1, \"command\": \"D,219,-219\"}";
  EXPECT_EQ(frameTargetsJson(outcomeWith(seenTarget())), plain);

  FrameOutcome outcome = measuredOutcome();
  EXPECT_EQ(frameTargetsJson(outcome), measuredLine);
  // A source without capture times: the start of processing.
  outcome.captureTime = NAN;
  EXPECT_NE(frameTargetsJson(outcome).find("\"time\": 2193.275564"), std::string::npos);
}

// --blobs-out writes the frame's line from its writer's thread, off a copy
// of the outcome: the copy keeps what the line is made of, the geometry's
// capture time included.
TEST(FrameJson, BlobsOutWritesTheMeasuredFramesLineWithItsCaptureTime) {
  TempDir dir;
  const std::string path = dir.file("blobs.jsonl");
  Output output;
  std::string problem;
  ASSERT_TRUE(startBlobsOut(JsonLinesSettings{path}, output, problem)) << problem;
  output.take(measuredOutcome());
  output.finish();  // the line waiting is written first
  std::ostringstream text;
  text << std::ifstream(path).rdbuf();
  EXPECT_EQ(text.str(), measuredLine + "\n");
}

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

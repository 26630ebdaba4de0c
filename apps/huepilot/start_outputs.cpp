/*
 * Starts the outputs the command line asks for, one after another, and enters each in the list
 * finished at the run's end and among the consumers fed per frame. A start that fails ends the
 * sequence at once.
 */
#include "apps/huepilot/start_outputs.h"

#include "common/run_end.h"
#include "outputs/colour_blocks/blocks_link.h"
#include "outputs/json_lines/blobs_out.h"
#include "outputs/mavlink/mavlink_link.h"
#include "outputs/mqtt/mqtt_link.h"

bool startOutputs(const CommandLine& line, WindowMailbox& windows, ControlMailbox& controls, FrameConsumers& consumers,
                  Outputs& outputs, std::string& problem) {
  // Cleared first: an MQTT failure leaves it empty, which tells the caller the line is already
  // printed.
  problem.clear();
  if (!line.blobsOut.empty()) {
    Output jsonLines;
    if (!startBlobsOut(JsonLinesSettings{line.blobsOut}, jsonLines, problem)) return false;
    addOutput(outputs, consumers, jsonLines);
  }
  if (line.links.mavlink.on) addOutput(outputs, consumers, startMavlinkLink(line.links.mavlink));
  if (!line.links.blocks.uart.path.empty()) addOutput(outputs, consumers, startBlocksLink(line.links.blocks, controls));
  const int signatures = 1 + static_cast<int>(line.targets.signatures.size());
  Output mqtt;
  if (!startMqttLink(line.links.mqtt, signatures, windows, mqtt)) return false;
  addOutput(outputs, consumers, mqtt);
  atRunEnd([&outputs] { finishOutputs(outputs); });
  return true;
}

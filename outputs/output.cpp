/*
 * Registers each output's take before the move empties it, and keeps the output so that finish can
 * run later.
 */
#include "outputs/output.h"

void addOutput(Outputs& outputs, FrameConsumers& consumers, Output output) {
  if (output.take) addFrameConsumer(consumers, output.take);
  outputs.started.push_back(std::move(output));
}

void finishOutputs(Outputs& outputs) {
  if (outputs.finished) return;
  outputs.finished = true;
  for (auto each = outputs.started.rbegin(); each != outputs.started.rend(); ++each) {
    if (each->finish) each->finish();
  }
}

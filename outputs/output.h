// The one shape of a way out of the frame loop. Each output starts from its
// own settings record and gives back two verbs: take, called on the loop's
// thread with each frame's outcome, which never waits (it hands the outcome
// to the output's own thread or drops it), and finish, called once at the
// end of the run, which delivers what is still waiting within a bounded
// time. Outputs finish in the reverse order of their start.
#ifndef HUEPILOT_OUTPUT_H
#define HUEPILOT_OUTPUT_H

#include <functional>
#include <vector>

#include "frame/frame_outcome.h"

// What an output's verbs work on is made once and lives until the process
// ends, as the threads that use it may: keep the Output until then (as the
// run's Outputs are kept).
struct Output {
  FrameConsumer take;
  std::function<void()> finish;  // may be empty: nothing to finish
};

// The outputs a run started, in their order of start.
struct Outputs {
  std::vector<Output> started;
  bool finished = false;
};

// Keeps output for the end of the run and adds its take to consumers.
void addOutput(Outputs& outputs, FrameConsumers& consumers, Output output);

// Finishes every output started, the last started first; only the first
// call does anything.
void finishOutputs(Outputs& outputs);

#endif

// The ways out a run's command line asks for, started from their own
// settings records in one list: --blobs-out, --mavlink, --blocks-serial,
// --mqtt, each fed with every frame's outcome in that order and finished,
// the last started first, at the end of the run (after the line's last
// command: the exit handling, set up after this, leaves the line first).
#ifndef HUEPILOT_START_OUTPUTS_H
#define HUEPILOT_START_OUTPUTS_H

#include <string>

#include "apps/huepilot/options.h"
#include "outputs/output.h"
#include "camera/control_mailbox.h"
#include "track/window_mailbox.h"

// Starts them into outputs (which must live until the process ends) and
// their takes into consumers; a window MQTT takes goes to windows, a camera
// control the colour-block link's peer asks for to controls. False
// when the run cannot go on: with problem set to one line (--blobs-out
// cannot open its path), or empty when the output reported it itself (the
// MQTT settings cannot be used).
bool startOutputs(const CommandLine& line, WindowMailbox& windows, ControlMailbox& controls, FrameConsumers& consumers,
                  Outputs& outputs, std::string& problem);

#endif

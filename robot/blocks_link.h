// --blocks-serial: answers colour-block requests on a UART from a thread of
// its own, with the latest processed frame's blocks, and a brightness asked
// for through the camera's controls: posted to controls (the loop sets them
// between frames), or refused without them.
#ifndef HUEPILOT_BLOCKS_LINK_H
#define HUEPILOT_BLOCKS_LINK_H

#include "app/link_options.h"
#include "io/control_mailbox.h"
#include "track/frame_outcome.h"

FrameConsumer startBlocksLink(const SerialTarget& uart, ControlMailbox* controls);
void finishBlocksLink();

#endif

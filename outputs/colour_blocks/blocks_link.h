// --blocks-serial: answers colour-block requests on a UART from a thread of
// its own, with the latest processed frame's blocks, and a brightness asked
// for through the camera's controls: posted to controls, which the loop
// sets between frames.
#ifndef HUEPILOT_BLOCKS_LINK_H
#define HUEPILOT_BLOCKS_LINK_H

#include "camera/control_mailbox.h"
#include "outputs/colour_blocks/blocks_settings.h"
#include "outputs/output.h"

// Starts the UART's thread. Its finish stops the thread, within a poll's
// tenth of a second.
Output startBlocksLink(const BlocksSettings& settings, ControlMailbox& controls);

#endif

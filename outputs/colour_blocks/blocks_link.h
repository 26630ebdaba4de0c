// --blocks-serial: answers colour-block requests on a UART from a thread of
// its own, with the latest processed frame's blocks.
#ifndef HUEPILOT_BLOCKS_LINK_H
#define HUEPILOT_BLOCKS_LINK_H

#include "outputs/colour_blocks/blocks_settings.h"
#include "outputs/output.h"

// Starts the UART's thread. Its finish stops the thread, within a poll's
// tenth of a second.
Output startBlocksLink(const BlocksSettings& settings);

#endif

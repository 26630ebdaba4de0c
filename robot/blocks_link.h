// --blocks-serial: answers colour-block requests on a UART from a thread of
// its own, with the latest processed frame's blocks.
#ifndef HUEPILOT_BLOCKS_LINK_H
#define HUEPILOT_BLOCKS_LINK_H

#include "app/link_options.h"
#include "frame/frame_outcome.h"

FrameConsumer startBlocksLink(const SerialTarget& uart);
void finishBlocksLink();

#endif

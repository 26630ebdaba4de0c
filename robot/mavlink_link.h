// --mavlink: LANDING_TARGET for every processed frame with a target and a
// HEARTBEAT every second, sent from a thread of its own over UDP or a
// serial line.
#ifndef HUEPILOT_MAVLINK_LINK_H
#define HUEPILOT_MAVLINK_LINK_H

#include "app/link_options.h"
#include "frame/frame_outcome.h"

// Starts the sender and returns the loop's consumer.
FrameConsumer startMavlinkLink(const LinkSettings& links);
// Sends what is queued and stops the sender.
void finishMavlinkLink();

#endif

// --mavlink: LANDING_TARGET for every processed frame with a target and a
// HEARTBEAT every second, sent from a thread of its own over UDP or a
// serial line.
#ifndef HUEPILOT_MAVLINK_LINK_H
#define HUEPILOT_MAVLINK_LINK_H

#include "outputs/mavlink/mavlink_settings.h"
#include "outputs/output.h"

// Starts the sender. Its finish sends what is queued and stops the sender.
Output startMavlinkLink(const MavlinkSettings& settings);

#endif

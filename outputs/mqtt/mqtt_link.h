// --mqtt: every processed frame's targets as one JSON message on
// PREFIX/targets (QoS 0), the run's state on PREFIX/state (retained, QoS 1:
// "running" at each connection, "stopped" at the end, "gone" as the last
// will when the run dies), and with --mqtt-accept-settings a window taken
// from PREFIX/set. Through libmosquitto, its own network thread and its
// reconnection; the messages leave the frame loop through a bounded queue
// (the oldest dropped under a dead broker) to a publisher thread.
#ifndef HUEPILOT_MQTT_LINK_H
#define HUEPILOT_MQTT_LINK_H

#include "outputs/mqtt/mqtt_settings.h"
#include "outputs/output.h"
#include "track/window_mailbox.h"

// Starts the link into output (left empty without --mqtt); with
// --mqtt-accept-settings, a window published on PREFIX/set, checked as the
// tuning page checks its own, is posted to windows for the loop's next
// frame, for one of the run's signatures (the positional window's
// included) where it names one (a refused one costs a line on standard
// error). False, after one line on standard error, when its settings cannot
// be used (the password file cannot be read, the TLS files are refused):
// the run ends there. A broker that cannot be reached is no such fault: it
// is tried again. The output's finish is the run's end: the queued messages
// and the final state are delivered within a bounded wait, then the link
// disconnects.
bool startMqttLink(const MqttSettings& settings, int signatures, WindowMailbox& windows, Output& output);

#endif

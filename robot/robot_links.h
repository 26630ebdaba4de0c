// The links that tell the robot's own computer what the camera sees:
// MAVLink LANDING_TARGET and HEARTBEAT (--mavlink), colour-block replies on
// a UART (--blocks-serial). Each runs on a thread of its own, fed from the
// frame outcome through a hand-over that never waits; a peer that is
// missing, slow or sends garbage costs one line on standard error, and the
// run goes on.
#ifndef HUEPILOT_ROBOT_LINKS_H
#define HUEPILOT_ROBOT_LINKS_H

#include <string>

#include "app/link_options.h"
#include "io/control_mailbox.h"
#include "track/frame_outcome.h"

// Starts the links links asks for and adds their consumers to consumers.
// From the main thread, before the first frame; the links are finished at
// exit (finishRobotLinks), after the line's last command. The colour-block
// link posts the camera controls its peer asks for to controls.
void startRobotLinks(const LinkSettings& links, FrameConsumers& consumers, ControlMailbox& controls);

// Sends what is still queued and stops the links' threads; each step is
// bounded. Safe to call more than once.
void finishRobotLinks();

// One line, "huepilot: " and text, written to standard error in one piece
// from any thread.
void reportLinkLine(const std::string& text);

#endif

/*
 * Starts the links the settings ask for, adds their consumers to the frame loop's, and at exit
 * calls both finish functions, whether or not their links were started.
 */
#include "robot/robot_links.h"

#include <unistd.h>

#include "robot/blocks_link.h"
#include "robot/mavlink_link.h"

void startRobotLinks(const LinkSettings& links, FrameConsumers& consumers, ControlMailbox& controls) {
  if (links.mavlink) addFrameConsumer(consumers, startMavlinkLink(links));
  if (!links.blocksSerial.path.empty()) addFrameConsumer(consumers, startBlocksLink(links.blocksSerial, &controls));
}

void finishRobotLinks() {
  finishMavlinkLink();
  finishBlocksLink();
}

void reportLinkLine(const std::string& text) {
  // Built whole first, so that one write call carries it.
  const std::string line = "huepilot: " + text + "\n";
  const ssize_t ignored = write(STDERR_FILENO, line.data(), line.size());
  (void)ignored;
}

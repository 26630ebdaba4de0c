// The command line's part for the links to the robot's own computer:
// MAVLink, the colour-block replies on a UART, and MQTT (docs/links.md).
// Each is off unless its option is given.
#ifndef HUEPILOT_LINK_OPTIONS_H
#define HUEPILOT_LINK_OPTIONS_H

#include <string>

#include "common/option_engine.h"
#include "drive_line/serial_line.h"
#include "outputs/colour_blocks/blocks_settings.h"
#include "outputs/mavlink/mavlink_settings.h"
#include "outputs/mqtt/mqtt_settings.h"

// The MAVLink system and component IDs --mavlink-system and
// --mavlink-component take: a byte each, 0 being MAVLink's broadcast.
const OptionRange mavlinkIdRange = {1, 255};

// The links' settings as the command line gives them; each link's record
// is its own, beside its code.
struct LinkSettings {
  MavlinkSettings mavlink;  // --mavlink and its options, --vfov, and --hfov once parsed
  BlocksSettings blocks;    // --blocks-serial PATH[:BAUD]
  MqttSettings mqtt;        // --mqtt HOST[:PORT] and its options
};

// The value readers of the options; false with problem set (naming option)
// on a bad value.
bool parseMavlinkAddress(const std::string& text, MavlinkSettings& mavlink, std::string& problem);
bool parseSerialTarget(const char* option, const std::string& text, long defaultRate, SerialTarget& target,
                       std::string& problem);
bool parseMqttBroker(const std::string& text, MqttSettings& mqtt, std::string& problem);
bool parseFieldOfView(const char* option, const std::string& text, double& degrees, std::string& problem);
bool parseMavlinkId(const char* option, const std::string& text, const OptionRange& range, int& id,
                    std::string& problem);

// The settings that need another one: the MQTT options need --mqtt, the
// MAVLink IDs --mavlink. False with problem set.
bool checkLinkSettings(const LinkSettings& links, std::string& problem);

#endif

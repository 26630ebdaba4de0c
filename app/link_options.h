// The settings of the links to the robot's own computer: MAVLink, the
// colour-block replies on a UART, and MQTT (docs/links.md). Each is off
// unless its option is given.
#ifndef HUEPILOT_LINK_OPTIONS_H
#define HUEPILOT_LINK_OPTIONS_H

#include <string>

// The camera's vertical field of view in degrees (--vfov): the 62-degree
// camera module's (its horizontal one, --hfov, is the follow settings').
const double defaultVerticalFov = 48.8;

// The serial links' speeds without :BAUD, in bits per second: a telemetry
// port's usual speed, and the Pixy2 UART's.
const long defaultMavlinkSerialRate = 57600;
const long defaultBlocksSerialRate = 115200;

const int defaultMavlinkSystemId = 1;
const int defaultMavlinkComponentId = 100;  // MAV_COMP_ID_CAMERA

const int defaultMqttPort = 1883;
const char defaultMqttTopic[] = "huepilot";
// Where the MQTT password is read from when no --mqtt-password-file is given.
const char mqttPasswordVariable[] = "HUEPILOT_MQTT_PASSWORD";

// A serial device with its speed: PATH[:BAUD].
struct SerialTarget {
  std::string path;  // empty: none
  unsigned int baudCode = 0;
  long baudRate = 0;
};

struct LinkSettings {
  double horizontalFov = 0;  // --hfov, filled from the follow settings once parsed
  double verticalFov = defaultVerticalFov;

  // --mavlink udp:HOST:PORT or serial:PATH[:BAUD]
  bool mavlink = false;
  std::string mavlinkHost;  // udp
  int mavlinkPort = 0;
  SerialTarget mavlinkSerial;
  int mavlinkSystemId = defaultMavlinkSystemId;        // --mavlink-system
  int mavlinkComponentId = defaultMavlinkComponentId;  // --mavlink-component

  SerialTarget blocksSerial;  // --blocks-serial PATH[:BAUD]

  // --mqtt HOST[:PORT] and its options
  std::string mqttHost;  // empty: no MQTT
  int mqttPort = defaultMqttPort;
  std::string mqttTopic = defaultMqttTopic;
  bool mqttAcceptSettings = false;
  std::string mqttUsername;
  std::string mqttPasswordFile;
  std::string mqttCaFile, mqttCaPath, mqttCertFile, mqttKeyFile;
};

// The value readers of the options; false with problem set (naming option)
// on a bad value.
bool parseMavlinkAddress(const std::string& text, LinkSettings& links, std::string& problem);
bool parseSerialTarget(const char* option, const std::string& text, long defaultRate, SerialTarget& target,
                       std::string& problem);
bool parseMqttBroker(const std::string& text, LinkSettings& links, std::string& problem);
bool parseFieldOfView(const char* option, const std::string& text, double& degrees, std::string& problem);
bool parseMavlinkId(const char* option, const std::string& text, int low, int& id, std::string& problem);

// The settings that need another one: the MQTT options need --mqtt, the
// MAVLink IDs --mavlink. False with problem set.
bool checkLinkSettings(const LinkSettings& links, std::string& problem);

#endif

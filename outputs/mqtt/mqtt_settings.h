// --mqtt's settings and their defaults: the broker, the topics' prefix,
// whether a window is taken from PREFIX/set, the login and the TLS files.
#ifndef HUEPILOT_MQTT_SETTINGS_H
#define HUEPILOT_MQTT_SETTINGS_H

#include <string>

const int defaultMqttPort = 1883;
const char defaultMqttTopic[] = "huepilot";
// Where the MQTT password is read from when no --mqtt-password-file is given.
const char mqttPasswordVariable[] = "HUEPILOT_MQTT_PASSWORD";

struct MqttSettings {
  std::string host;  // --mqtt HOST[:PORT]; empty: no MQTT
  int port = defaultMqttPort;
  std::string topic = defaultMqttTopic;  // --mqtt-topic
  bool acceptSettings = false;           // --mqtt-accept-settings
  std::string username;                  // --mqtt-username
  std::string passwordFile;              // --mqtt-password-file
  std::string caFile, caPath, certFile, keyFile;  // --mqtt-cafile, --mqtt-capath, --mqtt-certfile, --mqtt-keyfile
};

#endif

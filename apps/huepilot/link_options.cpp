/*
 * Parses the addresses, speeds, IDs and angles of the MAVLink, colour-block and MQTT links, and
 * checks which of their options need another. The parsers return false with problem set to one
 * line, and name the option they were called for where several share them. splitHostPort serves
 * both network links, parseSerialTarget both serial ones. checkLinkSettings looks at the whole
 * record, so it must run after the last option has been read.
 */
#include "apps/huepilot/link_options.h"

#include <cstring>

#include "common/option_values.h"

namespace {

// A port from 1 to 65535 in text; false otherwise.
bool readPort(const std::string& text, int& port) {
  long long value;
  // The first character must be a digit, which refuses a sign or a leading space before the number
  // is parsed.
  if (text.empty() || !isDigit(text[0]) || !parseDecimal(text.c_str(), value) || value < 1 || value > 65535) {
    return false;
  }
  port = static_cast<int>(value);
  return true;
}

// HOST:PORT into host and port; an IPv6 address in brackets ("[::1]:14550").
bool splitHostPort(const std::string& text, std::string& host, int& port, bool portOptional) {
  std::string rest;
  if (!text.empty() && text[0] == '[') {
    const std::size_t close = text.find(']');
    // A bracket that closes at position 1 holds no address, so "[]:80" is refused here.
    if (close == std::string::npos || close < 2) return false;
    // For "[::1]:14550" the bracket closes at 4, so the host is "::1" and the rest ":14550".
    host = text.substr(1, close - 1);
    rest = text.substr(close + 1);
  } else {
    // Without a colon rfind gives npos, and substr(0, npos) then takes the whole text as the host.
    const std::size_t colon = text.rfind(':');
    host = text.substr(0, colon);
    rest = colon == std::string::npos ? "" : text.substr(colon);
    if (host.find(':') != std::string::npos) return false;  // an IPv6 address needs its brackets
  }
  if (host.empty()) return false;
  // With no port in the text, port is left untouched; a caller that allows this must have put its
  // default there first.
  if (rest.empty()) return portOptional;
  // Whatever follows the host has to begin with a colon, so "[::1]80" fails, and so does "host:"
  // because readPort refuses empty text.
  return rest[0] == ':' && readPort(rest.substr(1), port);
}

}  // namespace

bool parseSerialTarget(const char* option, const std::string& text, long defaultRate, SerialTarget& target,
                       std::string& problem) {
  // Only digits after the last colon are a speed: the names udev gives an
  // adapter by where it is plugged (/dev/serial/by-path/...:1.0-port0) hold
  // colons of their own.
  const std::size_t colon = text.rfind(':');
  // "/dev/ttyUSB0:9600" gives the path "/dev/ttyUSB0" and the speed 9600. A colon at the very end
  // is not followed by digits, so it stays part of the path.
  const bool speedGiven = colon != std::string::npos && colon + 1 < text.size() &&
                          text.find_first_not_of("0123456789", colon + 1) == std::string::npos;
  std::string path = text;
  long long rate = defaultRate;
  if (speedGiven) {
    path = text.substr(0, colon);
    // Digits too many for a long long make the parse fail; the rate of 0 then leads to the same
    // refusal as an unknown speed.
    if (!parseDecimal(text.c_str() + colon + 1, rate)) rate = 0;
  }
  // The range is tested before the cast, so the value fits a long on any platform. A code of 0
  // means that there is no such speed.
  const unsigned int code = rate > 0 && rate <= 4000000 ? baudCodeForRate(static_cast<long>(rate)) : 0;
  if (path.empty() || code == 0) {
    problem = std::string(option) + ": not PATH[:BAUD] with a speed the serial line has: " + quoted(text.c_str());
    return false;
  }
  // Nothing is stored until path and speed have both passed, so target keeps its old values on a
  // failure.
  target.path = path;
  target.baudCode = code;
  target.baudRate = static_cast<long>(rate);
  return true;
}

bool parseMavlinkAddress(const std::string& text, MavlinkSettings& mavlink, std::string& problem) {
  if (text.compare(0, 4, "udp:") == 0) {
    if (!splitHostPort(text.substr(4), mavlink.host, mavlink.port, false)) {
      problem = "--mavlink: not udp:HOST:PORT: " + quoted(text.c_str());
      return false;
    }
  } else if (text.compare(0, 7, "serial:") == 0) {
    if (!parseSerialTarget("--mavlink", text.substr(7), defaultMavlinkSerialRate, mavlink.serial, problem)) return false;
  } else {
    problem = "--mavlink: not udp:HOST:PORT or serial:PATH[:BAUD]: " + quoted(text.c_str());
    return false;
  }
  // Set only once the address has been read whole; checkLinkSettings takes it as the sign that
  // --mavlink was given.
  mavlink.on = true;
  return true;
}

bool parseMqttBroker(const std::string& text, MqttSettings& mqtt, std::string& problem) {
  // The default goes in first because splitHostPort leaves port alone when the text has none.
  mqtt.port = defaultMqttPort;
  if (!splitHostPort(text, mqtt.host, mqtt.port, true)) {
    // splitHostPort may have filled the host before it failed on the port, and a host that is not
    // empty means that MQTT is on.
    mqtt.host.clear();
    problem = "--mqtt: not HOST[:PORT]: " + quoted(text.c_str());
    return false;
  }
  return true;
}

bool parseFieldOfView(const char* option, const std::string& text, double& degrees, std::string& problem) {
  double value;
  // Both ends are excluded, and the negated form also refuses a NaN.
  if (!parseReal(text.c_str(), value) || !(value > 0 && value < 180)) {
    problem = std::string(option) + ": not an angle in degrees above 0 and below 180: " + quoted(text.c_str());
    return false;
  }
  degrees = value;
  return true;
}

bool parseMavlinkId(const char* option, const std::string& text, const OptionRange& range, int& id,
                    std::string& problem) {
  long long value;
  if (!parseDecimal(text.c_str(), value) || value < range.low || value > range.high) {
    problem = std::string(option) + ": not a number from " + rangeText(range) + ": " + quoted(text.c_str());
    return false;
  }
  id = static_cast<int>(value);
  return true;
}

bool checkLinkSettings(const LinkSettings& links, std::string& problem) {
  const MqttSettings& mqtt = links.mqtt;
  // An option counts as given when its value differs from the default, so naming the default topic
  // without --mqtt passes.
  const bool mqttOptions = mqtt.topic != defaultMqttTopic || mqtt.acceptSettings || !mqtt.username.empty() ||
                           !mqtt.passwordFile.empty() || !mqtt.caFile.empty() || !mqtt.caPath.empty() ||
                           !mqtt.certFile.empty() || !mqtt.keyFile.empty();
  if (mqtt.host.empty() && mqttOptions) {
    problem = "--mqtt-topic, --mqtt-accept-settings and the other --mqtt- options need --mqtt";
    return false;
  }
  if (!mqtt.passwordFile.empty() && mqtt.username.empty()) {
    problem = "--mqtt-password-file needs --mqtt-username";
    return false;
  }
  // True when exactly one of the two is set; with both or neither the check passes.
  if (mqtt.certFile.empty() != mqtt.keyFile.empty()) {
    problem = "--mqtt-certfile and --mqtt-keyfile go together";
    return false;
  }
  // The key is known to be there by now, so what remains is the source of trusted certificates: a
  // file or a directory, either will do.
  if (!mqtt.certFile.empty() && mqtt.caFile.empty() && mqtt.caPath.empty()) {
    problem = "--mqtt-certfile needs --mqtt-cafile or --mqtt-capath";
    return false;
  }
  const bool mavlinkIds =
      links.mavlink.systemId != defaultMavlinkSystemId || links.mavlink.componentId != defaultMavlinkComponentId;
  if (!links.mavlink.on && mavlinkIds) {
    problem = "--mavlink-system and --mavlink-component need --mavlink";
    return false;
  }
  return true;
}

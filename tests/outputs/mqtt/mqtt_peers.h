// The MQTT tests' peers: Debian's mosquitto broker on a free loopback port,
// started and stopped by the test, and a subscriber of the test's own on
// libmosquitto.
#ifndef HUEPILOT_MQTT_PEERS_H
#define HUEPILOT_MQTT_PEERS_H

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

struct mosquitto;

// The broker's program, or "" when it is not installed (the tests skip).
std::string brokerProgram();

struct Broker {
  TempDir dir;
  int port = 0;
  std::string extraConfig;  // lines added to its configuration
  std::unique_ptr<ChildProcess> process;
};

// Starts the broker on a free port (or on broker.port when it is set) and
// waits until it accepts connections; false when it did not.
bool startBroker(Broker& broker);
// Stops it (SIGTERM) and waits for its end.
void stopBroker(Broker& broker);

struct ReceivedMessage {
  std::string topic;
  std::string payload;
  bool retained = false;
};

struct Subscriber {
  mosquitto* client = nullptr;
  std::mutex mutex;
  std::vector<ReceivedMessage> messages;
  bool subscribed = false;
};

// Connects to the broker on port (with a login, when user is given) and
// subscribes to pattern; false when that did not happen within two seconds.
bool subscribe(Subscriber& subscriber, int port, const std::string& pattern, const std::string& user = "",
               const std::string& password = "");
void unsubscribeAll(Subscriber& subscriber);
// The messages so far on topic.
std::vector<ReceivedMessage> messagesOn(Subscriber& subscriber, const std::string& topic);
// Waits up to timeoutMs until a message on topic has a payload containing
// part; true when one came.
bool awaitMessage(Subscriber& subscriber, const std::string& topic, const std::string& part, int timeoutMs);

// Publishes payload on topic (QoS 1) and waits for it to leave.
bool publishOnce(int port, const std::string& topic, const std::string& payload);

// A live source at 30 frames per second, the white ball over black, for
// buffers frames, and the window that keeps the ball.
std::string liveBall(int buffers);
extern const std::vector<std::string> ballWindow;
// Whether this machine's GStreamer has the live test source.
bool liveSourceOpens();

#endif

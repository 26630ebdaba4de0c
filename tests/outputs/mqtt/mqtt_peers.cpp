/*
 * Runs a mosquitto broker as a child process and talks to it through libmosquitto clients. A
 * subscriber's callbacks run on the library's network thread and fill its message list and
 * subscribed flag under its mutex, while the test's thread polls them under the same lock until a
 * deadline. The broker has to be up before a client connects, and a subscriber's client is
 * released by unsubscribeAll.
 */
#include "mqtt_peers.h"

#include <unistd.h>

#include <mosquitto.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

#include <opencv2/core/utils/logger.hpp>
#include <opencv2/videoio.hpp>

#include "support/test_app_support.h"

namespace {

bool accepts(int port) {
  const int fd = connectLoopback(port);
  if (fd >= 0) close(fd);
  return fd >= 0;
}

// The library frees the message after the callback, so topic and payload are copied. The payload
// goes by length, since it is not null-terminated.
void onMessage(mosquitto*, void* data, const mosquitto_message* message) {
  Subscriber& subscriber = *static_cast<Subscriber*>(data);
  std::lock_guard<std::mutex> lock(subscriber.mutex);
  subscriber.messages.push_back({message->topic,
                                 std::string(static_cast<const char*>(message->payload),
                                             static_cast<std::size_t>(message->payloadlen)),
                                 message->retain});
}

void onSubscribe(mosquitto*, void* data, int, int, const int*) {
  Subscriber& subscriber = *static_cast<Subscriber*>(data);
  std::lock_guard<std::mutex> lock(subscriber.mutex);
  subscriber.subscribed = true;
}

// The condition is tested before the clock, so a timeout of 0 still gives one check, as duringRun
// in the attack tests relies on. Sleeping 10 ms between checks can overrun the deadline slightly.
template <typename Condition>
bool within(int timeoutMs, Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace

std::string brokerProgram() {
  for (const char* path : {"/usr/sbin/mosquitto", "/usr/bin/mosquitto"}) {
    if (access(path, X_OK) == 0) return path;
  }
  return "";
}

bool startBroker(Broker& broker) {
  // The chosen port stays in broker, where callers read it and a later start reuses it.
  if (broker.port == 0) broker.port = freeLoopbackPort();
  const std::string config = broker.dir.file("mosquitto.conf");
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // broker reads it. Extra configuration replaces the allow_anonymous line and has to settle
  // logins itself.
  std::ofstream(config) << "listener " << broker.port << " 127.0.0.1\npersistence false\n"
                        << (broker.extraConfig.empty() ? "allow_anonymous true\n" : broker.extraConfig);
  broker.process.reset(new ChildProcess(brokerProgram(), {"-c", config}));
  return broker.process->pid > 0 && within(5000, [&] { return accepts(broker.port); });
}

void stopBroker(Broker& broker) {
  // Does nothing when the broker never started or was already stopped.
  if (!broker.process) return;
  broker.process->signal(SIGTERM);
  broker.process->wait(5000);
  broker.process.reset();
}

bool subscribe(Subscriber& subscriber, int port, const std::string& pattern, const std::string& user,
               const std::string& password) {
  mosquitto_lib_init();
  // The callbacks get this address back, so the subscriber must stay in place while the client
  // lives. Without a client id, libmosquitto requires a clean session.
  subscriber.client = mosquitto_new(nullptr, true, &subscriber);
  if (!user.empty()) mosquitto_username_pw_set(subscriber.client, user.c_str(), password.c_str());
  mosquitto_message_callback_set(subscriber.client, onMessage);
  mosquitto_subscribe_callback_set(subscriber.client, onSubscribe);
  // On failure the client stays set, and unsubscribeAll still has to release it.
  if (mosquitto_connect(subscriber.client, "127.0.0.1", port, 10) != MOSQ_ERR_SUCCESS) return false;
  mosquitto_subscribe(subscriber.client, nullptr, pattern.c_str(), 1);
  mosquitto_loop_start(subscriber.client);
  // The lock is dropped between checks, which lets onSubscribe take it.
  return within(2000, [&] {
    std::lock_guard<std::mutex> lock(subscriber.mutex);
    return subscriber.subscribed;
  });
}

void unsubscribeAll(Subscriber& subscriber) {
  if (subscriber.client == nullptr) return;
  mosquitto_disconnect(subscriber.client);
  // The network thread has to end before the client it uses is destroyed.
  mosquitto_loop_stop(subscriber.client, true);
  mosquitto_destroy(subscriber.client);
  subscriber.client = nullptr;
}

// Returns copies, so the caller can go through them while new messages arrive.
std::vector<ReceivedMessage> messagesOn(Subscriber& subscriber, const std::string& topic) {
  std::lock_guard<std::mutex> lock(subscriber.mutex);
  std::vector<ReceivedMessage> found;
  for (const ReceivedMessage& message : subscriber.messages) {
    if (message.topic == topic) found.push_back(message);
  }
  return found;
}

// Each check searches from the first message on, so one that came before the call counts too.
bool awaitMessage(Subscriber& subscriber, const std::string& topic, const std::string& part, int timeoutMs) {
  return within(timeoutMs, [&] {
    for (const ReceivedMessage& message : messagesOn(subscriber, topic)) {
      if (message.payload.find(part) != std::string::npos) return true;
    }
    return false;
  });
}

bool publishOnce(int port, const std::string& topic, const std::string& payload) {
  mosquitto_lib_init();
  mosquitto* client = mosquitto_new(nullptr, true, nullptr);
  bool ok = mosquitto_connect(client, "127.0.0.1", port, 10) == MOSQ_ERR_SUCCESS &&
            mosquitto_publish(client, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1,
                              false) == MOSQ_ERR_SUCCESS;
  // No network thread runs here, so the connection is driven by hand: 20 rounds of up to 20 ms
  // wait about 0.4 s at most.
  for (int i = 0; ok && i < 20; ++i) mosquitto_loop(client, 20, 1);  // the PUBACK
  mosquitto_disconnect(client);
  mosquitto_destroy(client);
  return ok;
}

// The first six are hMin, hMax, sMin, sMax, vMin and vMax, as in widerBallQuery, which raises sMax
// from 40 to 41.
const std::vector<std::string> ballWindow = {"0", "180", "0", "40", "200", "255", "0"};

// The buffer count sets the length: 150 buffers at 30 frames per second last 5 seconds.
std::string liveBall(int buffers) {
  return "videotestsrc is-live=true num-buffers=" + std::to_string(buffers) +
         " pattern=ball ! video/x-raw,width=320,height=240,framerate=30/1 ! videoconvert ! video/x-raw,format=BGR ! "
         "appsink";
}

bool liveSourceOpens() {
  // Keeps a failed open from filling the test's output; the level stays set for the whole process.
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
  cv::VideoCapture capture(liveBall(1), cv::CAP_GSTREAMER);
  return capture.isOpened();
}

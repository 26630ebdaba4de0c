#include "outputs/mqtt/mqtt_link.h"

#include <sys/random.h>
#include <unistd.h>

#include <mosquitto.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <mutex>
#include <thread>

#include "common/clock.h"
#include "outputs/handover_queue.h"
#include "outputs/json_lines/frame_json.h"
#include "outputs/report_line.h"
#include "track/window_query.h"

namespace {

const int keepaliveSeconds = 10;
const unsigned int reconnectDelaySeconds = 1, reconnectDelayMaxSeconds = 2;
const double finishSeconds = 2.0;      // the end's bound: the last messages and the final state
const std::size_t queuedMessages = 512;  // about 100 s of a 30 frames/s camera's processed frames
// The longest message PREFIX/set takes: a window with every name, the hue
// wrap and a signature is under 100 bytes. A longer one is refused before
// it is read, so that a publisher cannot make the link parse (and hold)
// megabytes; the broker itself lets messages of up to 256 MB through.
const int longestSetMessage = 256;
const char runningState[] = "{\"state\":\"running\"}";
const char goneState[] = "{\"state\":\"gone\"}";

struct MqttLink {
  MqttSettings settings;
  std::string broker;  // HOST:PORT, as the lines name it
  mosquitto* client = nullptr;
  HandoverQueue<std::string> queue;
  std::atomic<long> frames{0};

  std::mutex stateMutex;  // guards the connection's state below
  std::condition_variable stateChanged;
  bool connected = false;
  bool everConnected = false;  // the first connection says so, the next ones "again"
  bool outageReported = false;
  int finalStateId = -1;       // the message ID of the final state, once sent
  bool finalStateAcked = false;

  WindowMailbox* windows = nullptr;  // where a window from PREFIX/set goes
  int signatures = 1;                // the run's colour signatures, the positional window's included
  // How often each kind of refusal on PREFIX/set is said; only the network
  // thread writes them until the end.
  ReportRate refusedWindows, refusedLarge, failedCallbacks;

  std::thread publisher;
  bool finished = false;
};

std::string topic(const MqttLink& link, const char* leaf) { return link.settings.topic + "/" + leaf; }

void publishState(MqttLink& link, const std::string& state, int* messageId) {
  mosquitto_publish(link.client, messageId, topic(link, "state").c_str(), static_cast<int>(state.size()),
                    state.data(), 1, true);
}

void onConnect(mosquitto*, void* data, int result) {
  MqttLink& link = *static_cast<MqttLink*>(data);
  if (result != 0) {
    std::lock_guard<std::mutex> lock(link.stateMutex);
    if (!link.outageReported) {
      link.outageReported = true;
      reportOutputLine("mqtt: the broker at " + link.broker + " refused the connection: " +
                     mosquitto_connack_string(result) + "; the run goes on and the link keeps trying");
    }
    return;
  }
  publishState(link, runningState, nullptr);
  if (link.settings.acceptSettings) mosquitto_subscribe(link.client, nullptr, topic(link, "set").c_str(), 1);
  std::lock_guard<std::mutex> lock(link.stateMutex);
  if (!link.everConnected && link.outageReported) reportOutputLine("mqtt: connected to " + link.broker);
  if (link.everConnected && link.outageReported) reportOutputLine("mqtt: connected again to " + link.broker);
  link.everConnected = true;
  link.outageReported = false;
  link.connected = true;
  link.stateChanged.notify_all();
}

void onDisconnect(mosquitto*, void* data, int result) {
  const int error = errno;  // a first connection that failed: libmosquitto leaves its reason here
  MqttLink& link = *static_cast<MqttLink*>(data);
  std::lock_guard<std::mutex> lock(link.stateMutex);
  link.connected = false;
  if (result == 0 || link.outageReported) return;
  link.outageReported = true;
  if (link.everConnected) {
    reportOutputLine("mqtt: lost the broker at " + link.broker + "; the run goes on and the link keeps trying");
  } else {
    reportOutputLine("mqtt: cannot reach the broker at " + link.broker + ": " +
                   (result == MOSQ_ERR_ERRNO && error != 0 ? std::strerror(error) : mosquitto_strerror(result)) +
                   "; the run goes on and the link keeps trying");
  }
}

// libmosquitto's own account of a connection that failed before the
// broker could answer (a TLS handshake refused, say): the outage's line.
void onLog(mosquitto*, void* data, int level, const char* text) {
  MqttLink& link = *static_cast<MqttLink*>(data);
  if (level != MOSQ_LOG_ERR) return;
  std::lock_guard<std::mutex> lock(link.stateMutex);
  if (link.connected || link.outageReported) return;
  link.outageReported = true;
  reportOutputLine("mqtt: cannot reach the broker at " + link.broker + ": " + text +
                 "; the run goes on and the link keeps trying");
}

void onPublish(mosquitto*, void* data, int messageId) {
  MqttLink& link = *static_cast<MqttLink*>(data);
  std::lock_guard<std::mutex> lock(link.stateMutex);
  if (messageId == link.finalStateId) {
    link.finalStateAcked = true;
    link.stateChanged.notify_all();
  }
}

std::string windowRefusal(const MqttLink& link) {
  return "mqtt: a window on " + topic(link, "set") +
         " was refused: not hMin=..&hMax=..&sMin=..&sMax=..&vMin=..&vMax=.. with " + colourWindowRanges() +
         ", and a signature from 1 to " + std::to_string(link.signatures);
}

std::string largeRefusal(const MqttLink& link, int length) {
  return "mqtt: a message of " + std::to_string(length) + " bytes on " + topic(link, "set") +
         " was refused: a window is at most " + std::to_string(longestSetMessage) + " bytes";
}

// A window on PREFIX/set: no longer than a window can be, checked as the
// page checks its own, then posted for the loop's next frame.
void takeWindowMessage(MqttLink& link, const mosquitto_message* message) {
  if (message->payloadlen > longestSetMessage) {
    reportOutputLine(link.refusedLarge, largeRefusal(link, message->payloadlen));
    return;
  }
  const std::string text(static_cast<const char*>(message->payload), static_cast<std::size_t>(message->payloadlen));
  ColourWindow window;
  int signature = 1;
  if (!signatureWindowFromQuery(text, link.signatures, signature, window)) {
    reportOutputLine(link.refusedWindows, windowRefusal(link));
    return;
  }
  postWindow(*link.windows, window, signature);
}

// On libmosquitto's network thread, through C: an exception (memory
// running out) must not leave it, which would end the process.
void onMessage(mosquitto*, void* data, const mosquitto_message* message) {
  MqttLink& link = *static_cast<MqttLink*>(data);
  try {
    takeWindowMessage(link, message);
  } catch (const std::exception& failure) {
    reportOutputLine(link.failedCallbacks, std::string("mqtt: a message on ") + topic(link, "set") +
                                            " could not be taken: " + failure.what() + "; the run goes on");
  }
}

// Waits until connected or deadline (monotonic seconds; 0: none but the
// queue's end). True when connected.
bool awaitConnection(MqttLink& link, double deadline) {
  std::unique_lock<std::mutex> lock(link.stateMutex);
  while (!link.connected) {
    if (deadline > 0 && monotonicSeconds() >= deadline) return false;
    link.stateChanged.wait_for(lock, std::chrono::milliseconds(50));
    if (deadline == 0) return link.connected;
  }
  return true;
}

// The publisher: messages leave the queue only while the broker is
// connected, so that none is lost to a connection still being made.
void publishQueued(MqttLink& link) {
  std::deque<std::string> taken;
  for (bool open = true; open;) {
    if (!awaitConnection(link, 0)) {
      std::lock_guard<std::mutex> lock(link.queue.mutex);
      if (link.queue.closed) break;
      continue;
    }
    open = takeQueued(link.queue, taken, std::chrono::milliseconds(100));
    for (const std::string& message : taken) {
      mosquitto_publish(link.client, nullptr, topic(link, "targets").c_str(), static_cast<int>(message.size()),
                        message.data(), 0, false);
    }
    taken.clear();
  }
}

// The publisher's thread: an exception (memory running out) is reported
// and the thread ends; the frames' queue stays bounded, and the run goes on.
void publishFrames(MqttLink& link) {
  try {
    publishQueued(link);
  } catch (const std::exception& failure) {
    reportOutputLine(std::string("mqtt: the publisher stopped: ") + failure.what() + "; the run goes on without it");
  }
}

bool readPassword(const MqttSettings& settings, std::string& password) {
  if (settings.passwordFile.empty()) {
    const char* fromEnvironment = std::getenv(mqttPasswordVariable);
    password = fromEnvironment != nullptr ? fromEnvironment : "";
    return true;
  }
  std::ifstream file(settings.passwordFile);
  if (!file || !std::getline(file, password)) {
    reportOutputLine("--mqtt-password-file: cannot read " + settings.passwordFile);
    return false;
  }
  if (!password.empty() && password.back() == '\r') password.pop_back();
  return true;
}

// Login and TLS as libmosquitto takes them; false after one line.
bool applyCredentials(MqttLink& link) {
  const MqttSettings& s = link.settings;
  std::string password;
  if (!s.username.empty()) {
    if (!readPassword(s, password)) return false;
    mosquitto_username_pw_set(link.client, s.username.c_str(), password.empty() ? nullptr : password.c_str());
  }
  if (s.caFile.empty() && s.caPath.empty()) return true;
  auto orNull = [](const std::string& text) { return text.empty() ? nullptr : text.c_str(); };
  const int result = mosquitto_tls_set(link.client, orNull(s.caFile), orNull(s.caPath),
                                       orNull(s.certFile), orNull(s.keyFile), nullptr);
  if (result != MOSQ_ERR_SUCCESS) {
    reportOutputLine("mqtt: TLS settings refused: " + std::string(mosquitto_strerror(result)));
    return false;
  }
  return true;
}

// The client's ID: the broker drops a connection when another client
// comes with its ID, so each run has its own. The process ID is not
// enough: boards booted from one image often give their runs the same one,
// and two vehicles on one broker would then drop each other in turn.
// Twelve hexadecimal digits of the kernel's random bytes (21 characters in
// all, within the 23 every broker takes).
std::string clientId() {
  unsigned char bytes[6] = {};
  if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    // No random bytes yet (early boot): the process ID and the clock's nanoseconds.
    const unsigned long long mixed = static_cast<unsigned long long>(getpid()) << 32 ^
                                     static_cast<unsigned long long>(monotonicSeconds() * 1e9);
    for (std::size_t k = 0; k < sizeof bytes; ++k) bytes[k] = static_cast<unsigned char>(mixed >> (8 * k));
  }
  char id[32];
  std::snprintf(id, sizeof id, "huepilot-%02x%02x%02x%02x%02x%02x", bytes[0], bytes[1], bytes[2], bytes[3], bytes[4],
                bytes[5]);
  return id;
}

bool makeClient(MqttLink& link) {
  mosquitto_lib_init();
  const std::string id = clientId();
  link.client = mosquitto_new(id.c_str(), true, &link);
  if (link.client == nullptr) {
    reportOutputLine("mqtt: cannot make a client: " + std::string(std::strerror(errno)));
    return false;
  }
  mosquitto_int_option(link.client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
  mosquitto_connect_callback_set(link.client, onConnect);
  mosquitto_disconnect_callback_set(link.client, onDisconnect);
  mosquitto_publish_callback_set(link.client, onPublish);
  mosquitto_message_callback_set(link.client, onMessage);
  mosquitto_log_callback_set(link.client, onLog);
  mosquitto_reconnect_delay_set(link.client, reconnectDelaySeconds, reconnectDelayMaxSeconds, false);
  mosquitto_will_set(link.client, topic(link, "state").c_str(), static_cast<int>(std::strlen(goneState)), goneState,
                     1, true);
  return applyCredentials(link);
}

void offerFrame(MqttLink& link, const FrameOutcome& outcome) {
  link.frames.fetch_add(1, std::memory_order_relaxed);
  pushDroppingOldest(link.queue, frameTargetsJson(outcome));
}

// The run's end: the queued messages and the final state are delivered
// within finishSeconds, then the link disconnects.
void finishLink(MqttLink& link) {
  if (link.finished) return;
  link.finished = true;
  const double deadline = monotonicSeconds() + finishSeconds;
  awaitConnection(link, deadline);  // a broker coming back gets the last frames too
  closeQueue(link.queue);
  link.publisher.join();
  const std::string stopped = "{\"state\":\"stopped\",\"frames\":" + std::to_string(link.frames.load()) + "}";
  bool connected;
  {
    std::unique_lock<std::mutex> lock(link.stateMutex);
    connected = link.connected;
    if (connected) {
      publishState(link, stopped, &link.finalStateId);
      link.stateChanged.wait_for(lock, std::chrono::duration<double>(std::max(0.0, deadline - monotonicSeconds())),
                                 [&] { return link.finalStateAcked; });
    }
  }
  // Connected, the network thread sends the disconnection (no last will
  // then) and ends; else it is stopped where it waits.
  mosquitto_disconnect(link.client);
  mosquitto_loop_stop(link.client, !connected);
  // The network thread is gone: the refusals it held back are said once.
  reportHeldOutputLines(link.refusedWindows, windowRefusal(link));
  reportHeldOutputLines(link.refusedLarge, "mqtt: a message on " + topic(link, "set") + " longer than " +
                                               std::to_string(longestSetMessage) + " bytes was refused");
  reportHeldOutputLines(link.failedCallbacks,
                        "mqtt: a message on " + topic(link, "set") + " could not be taken; the run goes on");
}

}  // namespace

bool startMqttLink(const MqttSettings& settings, int signatures, WindowMailbox& windows, Output& output) {
  output = Output();
  if (settings.host.empty()) return true;
  // Lives until the process ends, as libmosquitto's thread does.
  MqttLink& link = *new MqttLink();
  link.settings = settings;
  link.windows = &windows;
  link.signatures = signatures;
  link.broker = settings.host + ":" + std::to_string(settings.port);
  link.queue.capacity = queuedMessages;
  if (!makeClient(link)) {
    if (link.client != nullptr) mosquitto_destroy(link.client);
    delete &link;
    return false;
  }
  // The network thread first: a connection asked of a running thread is
  // tried again, with the reconnection's back-off, until the broker is up
  // (one asked before it would be tried once and never again, and at boot
  // the broker and huepilot start together).
  mosquitto_loop_start(link.client);
  const int result = mosquitto_connect_async(link.client, settings.host.c_str(), settings.port, keepaliveSeconds);
  const int connectError = errno;
  std::unique_lock<std::mutex> lock(link.stateMutex);
  if (result != MOSQ_ERR_SUCCESS && !link.outageReported) {  // libmosquitto's own account may have come first
    link.outageReported = true;
    reportOutputLine("mqtt: cannot reach the broker at " + link.broker + ": " +
                     (result == MOSQ_ERR_ERRNO ? std::strerror(connectError) : mosquitto_strerror(result)) +
                     "; the run goes on and the link keeps trying");
  }
  lock.unlock();
  link.publisher = std::thread(publishFrames, std::ref(link));
  output.take = [&link](const FrameOutcome& outcome) { offerFrame(link, outcome); };
  output.finish = [&link] { finishLink(link); };
  return true;
}

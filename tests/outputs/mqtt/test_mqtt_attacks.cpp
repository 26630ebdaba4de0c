// huepilot --mqtt as an attacker and a broken broker find it: a huge
// message on PREFIX/set under an address-space limit, a broker that comes
// up after huepilot, and a flood of garbage while standard error is read
// slowly. In every case the drive line's bytes are those of a run without
// the link, against Debian's mosquitto broker started by the test.
#include <gtest/gtest.h>

#include <mosquitto.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "mqtt_peers.h"
#include "support/test_app_support.h"

namespace {

// Another window that keeps the same pixels: the picture is grey (no
// saturation) wherever it is bright, so a wider saturation bound changes
// nothing on the line.
const char widerBallQuery[] = "hMin=0&hMax=180&sMin=0&sMax=41&vMin=200&vMax=255";

std::vector<std::string> args(std::vector<std::string> options) {
  options.insert(options.end(), ballWindow.begin(), ballWindow.end());
  return options;
}

std::string brokerOption(int port) { return "127.0.0.1:" + std::to_string(port); }

int countContaining(const std::string& text, const std::string& part) {
  int count = 0;
  for (const std::string& line : lines(text)) count += line.find(part) != std::string::npos ? 1 : 0;
  return count;
}

// A publisher of the test's own that waits for the broker to take a QoS 1
// message, however large.
struct Publisher {
  mosquitto* client = nullptr;
  std::atomic<int> acknowledged{0};
  explicit Publisher(int port) {
    mosquitto_lib_init();
    client = mosquitto_new(nullptr, true, this);
    mosquitto_publish_callback_set(client, [](mosquitto*, void* self, int) {
      ++static_cast<Publisher*>(self)->acknowledged;
    });
    if (mosquitto_connect(client, "127.0.0.1", port, 30) == MOSQ_ERR_SUCCESS) mosquitto_loop_start(client);
  }
  ~Publisher() {
    mosquitto_disconnect(client);
    mosquitto_loop_stop(client, false);
    mosquitto_destroy(client);
  }
  bool publish(const std::string& topic, const std::string& payload, int qos, int timeoutMs) {
    const int before = acknowledged.load();
    if (mosquitto_publish(client, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), qos,
                          false) != MOSQ_ERR_SUCCESS) {
      return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (acknowledged.load() == before) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
};

struct MqttAttacks : ::testing::Test {
  TempDir work;
  void SetUp() override {
    if (brokerProgram().empty()) GTEST_SKIP() << "the mosquitto broker is not installed";
    if (!liveSourceOpens()) GTEST_SKIP() << "no videotestsrc here";
  }
  // The same live clip without any link: the line's bytes to compare with.
  std::string lineWithoutLinks(int buffers) {
    const RunResult run = runHuepilot(args({"--camera", liveBall(buffers)}), RunOptions{work.path});
    EXPECT_EQ(run.status, 255) << run.err;
    return run.serial;
  }
};

// 100 MB of "a&" on PREFIX/set, which the broker lets through, under an
// address-space limit of 1.5 GB (the run itself maps about 0.7 GB): the
// message is refused with one line before it is parsed, the run goes on,
// a window after it is still taken, and the line is as without the link.
TEST_F(MqttAttacks, AHugeMessageOnSetIsRefusedWithOneLineAndTheRunGoesOn) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer maps far more than any address-space limit leaves";
#endif
  Broker broker;
  ASSERT_TRUE(startBroker(broker));
  Subscriber subscriber;
  ASSERT_TRUE(subscribe(subscriber, broker.port, "huepilot/#"));
  std::string huge;
  huge.reserve(100u << 20);
  while (huge.size() < (100u << 20)) huge += "a&";
  int stage = 0;
  RunOptions options{work.path};
  options.addressSpaceLimit = 1536L << 20;
  options.duringRun = [&](RunControl& control) {
    if (stage == 0 && awaitMessage(subscriber, "huepilot/targets", "frame", 0)) {
      stage = 1;
      Publisher publisher(broker.port);
      EXPECT_TRUE(publisher.publish("huepilot/set", huge, 1, 20000));
      EXPECT_TRUE(publisher.publish("huepilot/set", widerBallQuery, 1, 2000));
    } else if (stage == 1 && control.sofar->err.find("window changed") != std::string::npos) {
      stage = 2;
    }
  };
  const RunResult run = runHuepilot(
      args({"--camera", liveBall(150), "--mqtt", brokerOption(broker.port), "--mqtt-accept-settings"}), options);
  EXPECT_EQ(run.status, 255) << run.err;
  EXPECT_EQ(stage, 2) << run.err;
  EXPECT_EQ(countContaining(run.err, "huepilot: mqtt: a message of 104857600 bytes on huepilot/set was refused"), 1)
      << run.err.substr(0, 2000);
  EXPECT_TRUE(awaitMessage(subscriber, "huepilot/state", "stopped", 3000));
  unsubscribeAll(subscriber);
  stopBroker(broker);
  EXPECT_EQ(run.serial, lineWithoutLinks(150));
}

// The broker comes up two seconds after huepilot, on the port it was
// given: huepilot says once it cannot reach it and once it is connected,
// then publishes its retained state and every frame from then on.
TEST_F(MqttAttacks, ABrokerStartedAfterHuepilotIsReachedAndToldTheState) {
  Broker broker;
  broker.port = freeLoopbackPort();
  Subscriber subscriber;
  bool started = false;
  const auto begin = std::chrono::steady_clock::now();
  RunOptions options{work.path};
  options.duringRun = [&](RunControl&) {
    if (started || std::chrono::steady_clock::now() - begin < std::chrono::seconds(2)) return;
    started = true;
    EXPECT_TRUE(startBroker(broker));
    EXPECT_TRUE(subscribe(subscriber, broker.port, "huepilot/#"));
  };
  const RunResult run = runHuepilot(args({"--camera", liveBall(180), "--mqtt", brokerOption(broker.port)}), options);
  EXPECT_EQ(run.status, 255) << run.err;
  ASSERT_TRUE(started);
  ASSERT_TRUE(awaitMessage(subscriber, "huepilot/state", "stopped", 3000)) << run.err;
  const std::vector<ReceivedMessage> states = messagesOn(subscriber, "huepilot/state");
  EXPECT_EQ(nlohmann::json::parse(states.front().payload)["state"], "running");
  EXPECT_FALSE(messagesOn(subscriber, "huepilot/targets").empty());
  const std::string at = brokerOption(broker.port);
  EXPECT_EQ(countContaining(run.err, "huepilot: mqtt: cannot reach the broker at " + at), 1) << run.err;
  EXPECT_EQ(countContaining(run.err, "huepilot: mqtt: connected to " + at), 1) << run.err;
  unsubscribeAll(subscriber);
  stopBroker(broker);
  EXPECT_EQ(run.serial, lineWithoutLinks(180));
}

// 30,000 garbage messages at about 5,000 a second on PREFIX/set, with
// --stats 1 and standard error read at 2 KB/s (a slow console): the
// refusals are a few lines, the first and then counts; the commands keep
// their pace (a frame loop that waited for standard error would leave
// seconds between two); the line is as without the link.
TEST_F(MqttAttacks, AGarbageFloodCostsAFewLinesAndNeverHoldsUpACommand) {
  Broker broker;
  ASSERT_TRUE(startBroker(broker));
  Subscriber subscriber;
  ASSERT_TRUE(subscribe(subscriber, broker.port, "huepilot/#"));
  const int buffers = 300;  // ten seconds
  const std::size_t expectedCommands = commands(lineWithoutLinks(buffers)).size();
  std::thread flood;
  std::vector<double> arrivals;  // seconds of the test's clock at which each command was seen
  const auto begin = std::chrono::steady_clock::now();
  auto secondsSince = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count(); };
  std::size_t errRead = 0;
  RunOptions options{work.path};
  options.duringRun = [&](RunControl& control) {
    if (!flood.joinable() && awaitMessage(subscriber, "huepilot/targets", "frame", 0)) {
      flood = std::thread([&] {
        Publisher publisher(broker.port);
        for (int k = 0; k < 30000; ++k) {
          mosquitto_publish(publisher.client, nullptr, "huepilot/set", 12, "not a window", 0, false);
          if (k % 50 == 49) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        publisher.publish("huepilot/set", "the last one", 1, 10000);
      });
    }
    const double now = secondsSince();
    for (std::size_t seen = commands(control.sofar->serial).size(); arrivals.size() < seen;) arrivals.push_back(now);
    // 2 KB/s until the run's commands are in, then freely.
    const std::size_t allowed = static_cast<std::size_t>(2048 * now);
    errRead = control.sofar->err.size();
    const bool slow = arrivals.size() < expectedCommands && now < 30;
    control.readingErr = !slow || allowed > errRead;
    control.errBite = slow && allowed > errRead ? allowed - errRead : 0;
  };
  const RunResult run = runHuepilot(args({"--camera", liveBall(buffers), "--mqtt", brokerOption(broker.port),
                                          "--mqtt-accept-settings", "--stats", "1"}),
                                    options);
  if (flood.joinable()) flood.join();
  EXPECT_EQ(run.status, 255) << run.err.substr(0, 2000);
  ASSERT_GE(arrivals.size(), 2u);
  double largestGap = 0;
  for (std::size_t k = 1; k < arrivals.size(); ++k) largestGap = std::max(largestGap, arrivals[k] - arrivals[k - 1]);
  // Commands come every 0.2 s; the frame loop held up by standard error
  // left more than 4 s between two.
  EXPECT_LT(largestGap, 1.5);
  const int refusals = countContaining(run.err, "huepilot: mqtt: a window on huepilot/set was refused");
  EXPECT_GE(refusals, 1);
  EXPECT_LE(refusals, 3) << run.err.substr(0, 2000);
  EXPECT_NE(run.err.find("more like it since the last)"), std::string::npos) << run.err.substr(0, 2000);
  unsubscribeAll(subscriber);
  stopBroker(broker);
  EXPECT_EQ(commands(run.serial).size(), expectedCommands);
  EXPECT_EQ(run.serial, lineWithoutLinks(buffers));
}

}  // namespace

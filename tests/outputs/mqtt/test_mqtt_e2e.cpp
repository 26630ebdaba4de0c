// huepilot --mqtt run as a user runs it, against Debian's mosquitto broker
// started by the test, read by a subscriber of the test's own.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mqtt_peers.h"
#include "support/test_app_support.h"

namespace {

// Kept as text because they go straight onto huepilot's command line; args() puts them after the
// options.
const std::vector<std::string> window = {"50", "70", "120", "-1", "100", "255", "0"};

// The options come in by value, so the caller's list stays as it is while this copy grows and is
// returned.
std::vector<std::string> args(std::vector<std::string> options, const std::vector<std::string>& positionals) {
  options.insert(options.end(), positionals.begin(), positionals.end());
  return options;
}

// Reads broker.port at the moment of the call, so a test calls it only once SetUp has the broker
// running.
std::string brokerOption(const Broker& broker) { return "127.0.0.1:" + std::to_string(broker.port); }

// The subscriber is in place before a test starts huepilot, so it sees the run's messages from the
// first one on. GoogleTest calls TearDown even when SetUp skipped or failed, so the two closing
// calls there also meet peers that were never started.
struct MqttEndToEnd : ::testing::Test {
  Broker broker;
  Subscriber subscriber;
  void SetUp() override {
    if (brokerProgram().empty()) GTEST_SKIP() << "the mosquitto broker is not installed";
    ASSERT_TRUE(startBroker(broker));
    ASSERT_TRUE(subscribe(subscriber, broker.port, "huepilot/#"));
  }
  void TearDown() override {
    unsubscribeAll(subscriber);
    stopBroker(broker);
  }
};

TEST_F(MqttEndToEnd, EveryProcessedFrameArrivesInOrderWithItsCommand) {
  TempDir clip, work;
  std::vector<ClipFrame> frames;
  // The block moves 8 pixels a frame, from x 40 to 520; with its width of 60 it ends at 580,
  // inside the 640 columns, so each frame holds exactly one target.
  for (int i = 0; i < 61; ++i) frames.push_back(ClipFrame{{cv::Rect(40 + 8 * i, 200, 60, 40)}});
  const std::string source = writePngSequence(clip.path, cv::Size(640, 480), frames);
  const RunResult run = runHuepilot(args({"--camera", source, "--mqtt", brokerOption(broker)}, window),
                                    RunOptions{work.path});
  EXPECT_EQ(run.status, 255) << run.err;
  const std::vector<std::string> sent = commands(run.serial);
  // Of the 61 frames the first sizes the images, and every sixth of the other 60 is processed: 10
  // commands.
  ASSERT_EQ(sent.size(), 10u);

  // The final state is the last message of a run, so the targets are counted only once it has
  // arrived.
  ASSERT_TRUE(awaitMessage(subscriber, "huepilot/state", "stopped", 2000));
  const std::vector<ReceivedMessage> targets = messagesOn(subscriber, "huepilot/targets");
  ASSERT_EQ(targets.size(), sent.size());
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const nlohmann::json message = nlohmann::json::parse(targets[i].payload);
    EXPECT_EQ(message["frame"], static_cast<long>(7 + 6 * i));  // the camera's frames 7, 13, ...
    // The message carries the command without its line ending, while the serial line carries it
    // with one.
    EXPECT_EQ(message["command"].get<std::string>() + "\r\n", sent[i]);
    ASSERT_EQ(message["targets"].size(), 1u);
    EXPECT_EQ(message["targets"][0]["sig"], 1);
  }
  const std::vector<ReceivedMessage> states = messagesOn(subscriber, "huepilot/state");
  EXPECT_EQ(nlohmann::json::parse(states.back().payload), nlohmann::json::parse(R"({"state":"stopped","frames":10})"));
}

TEST_F(MqttEndToEnd, TheLastWillMarksAKilledRunGone) {
  if (!liveSourceOpens()) GTEST_SKIP() << "no videotestsrc here";
  TempDir work;
  bool killed = false;
  RunOptions options{work.path};
  options.duringRun = [&](RunControl& control) {
    // A timeout of 0 only looks at what has arrived, so the callback does not hold up the run. The
    // flag keeps a later call from sending the signal twice.
    if (!killed && awaitMessage(subscriber, "huepilot/targets", "frame", 0)) {
      killed = true;
      // SIGKILL cannot be caught, so huepilot has no chance to publish a last state: "gone" can
      // only come from the broker, as the will.
      kill(control.pid, SIGKILL);
    }
  };
  const RunResult run = runHuepilot(args({"--camera", liveBall(300), "--mqtt", brokerOption(broker)}, ballWindow),
                                    options);
  // 128 plus the signal's number, 137 here, is how a shell reports a process ended by a signal.
  EXPECT_EQ(run.status, 128 + SIGKILL);
  ASSERT_TRUE(awaitMessage(subscriber, "huepilot/state", "gone", 3000)) << run.err;
  EXPECT_EQ(nlohmann::json::parse(messagesOn(subscriber, "huepilot/state").back().payload),
            nlohmann::json::parse(R"({"state":"gone"})"));
}

TEST_F(MqttEndToEnd, ABrokerBackAfterAStopIsReconnectedAndNoCommandIsLost) {
  if (!liveSourceOpens()) GTEST_SKIP() << "no videotestsrc here";
  TempDir work;
  Subscriber after;  // the first subscriber goes with the broker
  int stage = 0;
  RunOptions options{work.path};
  options.duringRun = [&](RunControl&) {
    if (stage == 0 && awaitMessage(subscriber, "huepilot/targets", "frame", 0)) {
      // Set first, so the broker is restarted once only, however often the callback runs.
      stage = 1;
      unsubscribeAll(subscriber);
      stopBroker(broker);
      EXPECT_TRUE(startBroker(broker));  // the same port
      EXPECT_TRUE(subscribe(after, broker.port, "huepilot/#"));
    }
  };
  // 150 buffers: five seconds; the first sizes the images, then every sixth
  // of the rest is processed: 24 commands.
  const RunResult run = runHuepilot(args({"--camera", liveBall(150), "--mqtt", brokerOption(broker)}, ballWindow),
                                    options);
  EXPECT_EQ(run.status, 255) << run.err;
  EXPECT_EQ(stage, 1);
  // 149 buffers follow the first, and 149 / 6 is 24 with 5 left over. Counted on the serial line,
  // which must miss nothing while the broker is away.
  EXPECT_EQ(commands(run.serial).size(), 24u);
  // Its state again on the new broker, which kept nothing, then frames.
  ASSERT_TRUE(awaitMessage(after, "huepilot/state", "stopped", 2000)) << run.err;
  const std::vector<ReceivedMessage> states = messagesOn(after, "huepilot/state");
  EXPECT_EQ(nlohmann::json::parse(states.front().payload)["state"], "running");
  EXPECT_EQ(nlohmann::json::parse(states.back().payload), nlohmann::json::parse(R"({"state":"stopped","frames":24})"));
  const std::vector<ReceivedMessage> targets = messagesOn(after, "huepilot/targets");
  // Not compared with 24: the new subscriber cannot have seen the frames published before the
  // restart.
  ASSERT_FALSE(targets.empty());
  EXPECT_EQ(nlohmann::json::parse(targets.back().payload)["frame"], 1 + 24 * 6);  // the last processed one
  EXPECT_NE(run.err.find("huepilot: mqtt: lost the broker at " + brokerOption(broker)), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("huepilot: mqtt: connected again to " + brokerOption(broker)), std::string::npos) << run.err;
  // TearDown closes only the fixture's own subscriber, so this one is closed here.
  unsubscribeAll(after);
}

}  // namespace

// The MQTT link against Debian's mosquitto broker, read by a subscriber of
// the test's own, fed with frame outcomes made here.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "outputs/mqtt/mqtt_link.h"
#include "mqtt_peers.h"
#include "support/test_app_support.h"

namespace {

struct MqttLinkTest : ::testing::Test {
  Broker broker;
  Subscriber subscriber;
  FrameConsumers consumers;
  WindowMailbox windows;
  cv::Mat frame = cv::Mat(480, 640, CV_8UC3);

  void SetUp() override {
    if (brokerProgram().empty()) GTEST_SKIP() << "the mosquitto broker is not installed";
  }
  void TearDown() override {
    finishLink();
    unsubscribeAll(subscriber);
    stopBroker(broker);
  }

  Output link;  // the link started last

  // Starts the link as huepilot does, its take among consumers, and keeps
  // it, as huepilot keeps its outputs, until the process ends.
  bool startLink(const MqttSettings& settings, int signatures) {
    if (!startMqttLink(settings, signatures, windows, link)) return false;
    if (link.take) addFrameConsumer(consumers, link.take);
    static std::vector<Output>* kept = new std::vector<Output>();  // never freed, as huepilot's
    kept->push_back(link);
    return true;
  }
  void finishLink() {
    if (link.finish) link.finish();
  }

  MqttSettings settings(const std::string& prefix) {
    MqttSettings links;
    links.host = "127.0.0.1";
    links.port = broker.port;
    links.topic = prefix;
    return links;
  }

  void show(long number) {
    FrameOutcome outcome;
    outcome.processedFrame = number;
    outcome.cameraFrame = 1 + 6 * number;
    outcome.startTime = 100 + number * 0.25;
    outcome.frame = &frame;
    outcome.command = "D," + std::to_string(number) + ",-" + std::to_string(number);
    outcome.sentWhole = true;
    outcome.captureTime = 100 + number * 0.04;
    TargetReport target;
    target.signature = 2;
    target.id = 5;
    target.age = number;
    target.centroid = {100.5, 50.25};
    target.area = 1234;
    target.minx = 80, target.miny = 40, target.maxx = 120, target.maxy = 60;
    target.bearing = 200;
    outcome.targets = {target};
    outcome.steerId = 5;
    handToConsumers(consumers, outcome);
  }
};

TEST_F(MqttLinkTest, EveryFrameInOrderThenTheFinalState) {
  ASSERT_TRUE(startBroker(broker));
  ASSERT_TRUE(subscribe(subscriber, broker.port, "rover/#"));
  ASSERT_TRUE(startLink(settings("rover"), 1));
  // The first frames come before the connection is made.
  for (long n = 1; n <= 60; ++n) show(n);
  finishLink();
  ASSERT_TRUE(awaitMessage(subscriber, "rover/state", "stopped", 2000));

  const std::vector<ReceivedMessage> targets = messagesOn(subscriber, "rover/targets");
  ASSERT_EQ(targets.size(), 60u);
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const nlohmann::json message = nlohmann::json::parse(targets[i].payload);
    ASSERT_EQ(message["frame"], static_cast<long>(1 + 6 * (i + 1)));
    EXPECT_EQ(message["command"], "D," + std::to_string(i + 1) + ",-" + std::to_string(i + 1));
  }
  // The same object as --blobs-out's lines.
  const nlohmann::json first = nlohmann::json::parse(targets[0].payload);
  EXPECT_EQ(first["steer"], 5);
  EXPECT_NEAR(first["time"].get<double>(), 100.25, 1e-9);
  const nlohmann::json target = first["targets"][0];
  EXPECT_EQ(target["sig"], 2);
  EXPECT_EQ(target["id"], 5);
  EXPECT_EQ(target["age"], 1);
  EXPECT_EQ(target["lost"], 0);
  EXPECT_NEAR(target["x"].get<double>(), 100.5, 1e-9);
  EXPECT_NEAR(target["y"].get<double>(), 50.25, 1e-9);
  EXPECT_EQ(target["area"], 1234);
  EXPECT_EQ(target["box"], nlohmann::json({80, 40, 120, 60}));
  EXPECT_NEAR(target["bearing"].get<double>(), 200, 1e-9);

  const std::vector<ReceivedMessage> states = messagesOn(subscriber, "rover/state");
  ASSERT_GE(states.size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(states.front().payload)["state"], "running");
  EXPECT_EQ(nlohmann::json::parse(states.back().payload), nlohmann::json::parse(R"({"state":"stopped","frames":60})"));

  // The state is retained: a subscriber arriving later still reads it.
  Subscriber late;
  ASSERT_TRUE(subscribe(late, broker.port, "rover/state"));
  ASSERT_TRUE(awaitMessage(late, "rover/state", "stopped", 2000));
  EXPECT_TRUE(messagesOn(late, "rover/state").back().retained);
  unsubscribeAll(late);
}

TEST_F(MqttLinkTest, AWindowOnSetOnlyWhenItPassesThePagesChecks) {
  ASSERT_TRUE(startBroker(broker));
  ASSERT_TRUE(subscribe(subscriber, broker.port, "car/state"));
  MqttSettings links = settings("car");
  links.acceptSettings = true;
  ASSERT_TRUE(startLink(links, 3));  // the positional window and two --signature
  ASSERT_TRUE(awaitMessage(subscriber, "car/state", "running", 3000));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // its subscription to car/set

  ColourWindow window = {};
  EXPECT_FALSE(takePostedWindow(windows, window));
  struct Case {
    const char* payload;
    bool taken;
    int signature;  // the mailbox's entry it lands in
  };
  const Case cases[] = {
      {"hMin=1&hMax=2&sMin=3&sMax=4&vMin=5&vMax=6&signature=3", true, 3},
      {"hMin=1&hMax=2&sMin=3&sMax=4&vMin=5&vMax=6&signature=4", false, 1},  // no such signature
      {"hMin=1&hMax=2&sMin=3&sMax=4&vMin=5&vMax=6&signature=0", false, 1},
      {"hMin=1&hMax=2&sMin=3&sMax=4&vMin=5", false, 1},                     // a bound missing
      {"hMin=1&hMax=256&sMin=3&sMax=4&vMin=5&vMax=6", false, 1},            // above 255
      {"hMin=1&hMax=181&sMin=3&sMax=4&vMin=5&vMax=6", false, 1},            // a hue above 180
      {"hMin=1&hMin=1&hMax=2&sMin=3&sMax=4&vMin=5&vMax=6", false, 1},       // twice
      {"{\"hMin\":1}", false, 1},
      {"hMin=170&hMax=10&sMin=100&sMax=255&vMin=50&vMax=255&hueWrap=1", true, 1},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(publishOnce(broker.port, "car/set", c.payload));
    bool taken = false;
    for (int i = 0; i < (c.taken ? 100 : 50) && !taken; ++i) {
      taken = takePostedWindow(windows, window, c.signature);
      if (!taken) std::this_thread::sleep_for(std::chrono::milliseconds(c.taken ? 20 : 2));
    }
    EXPECT_EQ(taken, c.taken) << c.payload;
  }
  EXPECT_EQ(window.hMin, 170u);
  EXPECT_EQ(window.hMax, 10u);
  EXPECT_EQ(window.sMin, 100u);
  EXPECT_EQ(window.vMin, 50u);
  EXPECT_TRUE(window.hueWrap);
}

TEST_F(MqttLinkTest, WithoutTheOptionSetIsNotRead) {
  ASSERT_TRUE(startBroker(broker));
  ASSERT_TRUE(subscribe(subscriber, broker.port, "car/state"));
  ASSERT_TRUE(startLink(settings("car"), 1));
  ASSERT_TRUE(awaitMessage(subscriber, "car/state", "running", 3000));
  ASSERT_TRUE(publishOnce(broker.port, "car/set", "hMin=1&hMax=2&sMin=3&sMax=4&vMin=5&vMax=6"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ColourWindow window = {};
  EXPECT_FALSE(takePostedWindow(windows, window));
}

// A broker that wants a login: the password from the file, else from the
// environment; a wrong one is refused with one line. One link per process,
// so one login per test.
struct MqttLoginTest : MqttLinkTest {
  void login(const char* fileText, const char* environment, bool admitted) {
    if (access("/usr/bin/mosquitto_passwd", X_OK) != 0) GTEST_SKIP() << "mosquitto_passwd is not installed";
    const std::string passwords = broker.dir.file("passwords");
    RunOptions quiet;
    quiet.withSerial = false;
    ASSERT_EQ(runProgram("/usr/bin/mosquitto_passwd", {"-c", "-b", passwords, "rover", "s3cret pass"}, quiet).status,
              0);
    // A broker started by root reads its password file as the user it
    // becomes.
    chmod(broker.dir.path.c_str(), 0755);
    chmod(passwords.c_str(), 0644);
    broker.extraConfig = "allow_anonymous false\npassword_file " + passwords + "\n";
    ASSERT_TRUE(startBroker(broker));
    ASSERT_TRUE(subscribe(subscriber, broker.port, "#", "rover", "s3cret pass"));
    MqttSettings links = settings("car");
    links.username = "rover";
    if (fileText != nullptr) {
      links.passwordFile = broker.dir.file("password");
      std::ofstream(links.passwordFile) << fileText;
    }
    if (environment != nullptr) setenv(mqttPasswordVariable, environment, 1);
    else unsetenv(mqttPasswordVariable);
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(startLink(links, 1));
    const bool running = awaitMessage(subscriber, "car/state", "running", admitted ? 3000 : 500);
    finishLink();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(running, admitted);
    const std::string refusal = "huepilot: mqtt: the broker at 127.0.0.1:" + std::to_string(broker.port) +
                                " refused the connection: ";
    EXPECT_EQ(err.find(refusal) == 0, !admitted) << err;
  }
};

TEST_F(MqttLoginTest, ThePasswordFromItsFile) { login("s3cret pass\n", nullptr, true); }
TEST_F(MqttLoginTest, ThePasswordFromTheEnvironment) { login(nullptr, "s3cret pass", true); }
TEST_F(MqttLoginTest, TheFileComesFirstAndAWrongPasswordIsRefused) { login("wrong\n", "s3cret pass", false); }

// A broker with a TLS listener beside its plain one (which the subscriber
// uses): a certificate authority made here signs the broker's certificate
// for 127.0.0.1.
struct MqttTlsTest : MqttLinkTest {
  int tlsPort = 0;

  bool makeAuthority(const std::string& name) {
    RunOptions quiet;
    quiet.withSerial = false;
    quiet.workdir = broker.dir.path;
    return runProgram("/usr/bin/openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                           "-nodes", "-keyout", name + ".key", "-out", name + ".crt", "-days", "1",
                                           "-subj", "/CN=" + name},
                      quiet)
               .status == 0;
  }

  bool startTlsBroker() {
    RunOptions quiet;
    quiet.withSerial = false;
    quiet.workdir = broker.dir.path;
    std::ofstream(broker.dir.file("san.txt")) << "subjectAltName=IP:127.0.0.1\n";
    const bool made =
        makeAuthority("authority") &&
        runProgram("/usr/bin/openssl", {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                                        "-keyout", "broker.key", "-out", "broker.csr", "-subj", "/CN=127.0.0.1"},
                   quiet).status == 0 &&
        runProgram("/usr/bin/openssl", {"x509", "-req", "-in", "broker.csr", "-CA", "authority.crt", "-CAkey",
                                        "authority.key", "-CAcreateserial", "-out", "broker.crt", "-days", "1",
                                        "-extfile", "san.txt"},
                   quiet).status == 0;
    if (!made) return false;
    // The broker reads its files as the user it becomes.
    chmod(broker.dir.path.c_str(), 0755);
    chmod(broker.dir.file("broker.key").c_str(), 0644);
    tlsPort = freeLoopbackPort();
    broker.extraConfig = "allow_anonymous true\nlistener " + std::to_string(tlsPort) + " 127.0.0.1\ncafile " +
                         broker.dir.file("authority.crt") + "\ncertfile " + broker.dir.file("broker.crt") +
                         "\nkeyfile " + broker.dir.file("broker.key") + "\n";
    return startBroker(broker) && subscribe(subscriber, broker.port, "car/state");
  }
};

TEST_F(MqttTlsTest, TheBrokerOfTheTrustedAuthorityIsReached) {
  if (access("/usr/bin/openssl", X_OK) != 0) GTEST_SKIP() << "openssl is not installed";
  ASSERT_TRUE(startTlsBroker());
  MqttSettings links = settings("car");
  links.port = tlsPort;
  links.caFile = broker.dir.file("authority.crt");
  ASSERT_TRUE(startLink(links, 1));
  EXPECT_TRUE(awaitMessage(subscriber, "car/state", "running", 3000));
}

TEST_F(MqttTlsTest, AnotherAuthorityIsNotTrusted) {
  if (access("/usr/bin/openssl", X_OK) != 0) GTEST_SKIP() << "openssl is not installed";
  ASSERT_TRUE(startTlsBroker());
  ASSERT_TRUE(makeAuthority("stranger"));
  MqttSettings links = settings("car");
  links.port = tlsPort;
  links.caFile = broker.dir.file("stranger.crt");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(startLink(links, 1));
  EXPECT_FALSE(awaitMessage(subscriber, "car/state", "running", 1000));
  finishLink();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("huepilot: mqtt: cannot reach the broker at 127.0.0.1:" + std::to_string(tlsPort) + ": ", 0), 0u)
      << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << "one line for the outage: " << err;
}

// One link per process: this start is the test's only one.
TEST_F(MqttLinkTest, ATlsFileThatIsMissingEndsTheStart) {
  MqttSettings missing = settings("car");
  missing.caFile = "/nonexistent/authority.crt";
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(startLink(missing, 1));
  const std::string refusal = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(refusal.rfind("huepilot: mqtt: TLS settings refused: ", 0), 0u) << refusal;
  EXPECT_EQ(std::count(refusal.begin(), refusal.end(), '\n'), 1) << refusal;
  EXPECT_TRUE(consumers.consumers.empty());
}

// Two vehicles on one broker whose runs have the same process ID, as
// boards booted from one image often do: the broker ends a connection when
// another client comes with its client ID, so each link must have its own.
// Here both links run in one process, with one ID. Each says "running" on
// each connection it makes: once, for a link the broker never dropped.
TEST_F(MqttLinkTest, TwoRunsWithTheSameProcessIdKeepTheirConnections) {
  ASSERT_TRUE(startBroker(broker));
  ASSERT_TRUE(subscribe(subscriber, broker.port, "+/state"));
  ASSERT_TRUE(startLink(settings("rover1"), 1));
  const Output first = link;
  ASSERT_TRUE(awaitMessage(subscriber, "rover1/state", "running", 2000));
  ASSERT_TRUE(startLink(settings("rover2"), 1));
  ASSERT_TRUE(awaitMessage(subscriber, "rover2/state", "running", 2000));
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));  // past the reconnection's 1 to 2 s back-off
  first.finish();
  finishLink();
  for (const std::string rover : {"rover1", "rover2"}) {
    ASSERT_TRUE(awaitMessage(subscriber, rover + "/state", "stopped", 2000)) << rover;
    long running = 0;
    for (const ReceivedMessage& m : messagesOn(subscriber, rover + "/state")) {
      running += nlohmann::json::parse(m.payload)["state"] == "running";
    }
    EXPECT_EQ(running, 1) << rover << " connected again and again";
  }
}

TEST_F(MqttLinkTest, ADeadBrokerNeverHoldsTheFramesAndTheEndIsBounded) {
  broker.port = 1;  // nobody listens there
  ASSERT_TRUE(startLink(settings("car"), 1));
  const auto start = std::chrono::steady_clock::now();
  for (long n = 1; n <= 2000; ++n) show(n);  // past the queue's bound: the oldest go
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  const auto end = std::chrono::steady_clock::now();
  finishLink();
  EXPECT_LT(std::chrono::steady_clock::now() - end, std::chrono::seconds(5));
}

}  // namespace

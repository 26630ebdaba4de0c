// tools/motor-sim, run as a child process and fed through SerialComm the way
// the controller program feeds the real motor controller.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "SerialComm.h"
#include "support/child_process.h"

namespace {

const char kTimedOut[] = "<no line within the time limit>";

std::string drain(int fd) {
  std::string text;
  char chunk[4096];
  ssize_t n;
  while ((n = read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, n);
  return text;
}

// One run of the simulator, read line by line.
class MotorSim {
 public:
  explicit MotorSim(const std::vector<std::string>& args) : child(MOTOR_SIM_PATH, args) {}

  // The next line of standard output, without its line feed.
  std::string line(int timeoutMs = 5000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    size_t end;
    while ((end = pending.find('\n')) == std::string::npos) {
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      deadline - std::chrono::steady_clock::now())
                                      .count());
      pollfd p = {child.stdoutFd, POLLIN, 0};
      if (left <= 0 || poll(&p, 1, left) != 1) return kTimedOut;
      char chunk[512];
      ssize_t n = read(child.stdoutFd, chunk, sizeof chunk);
      if (n <= 0) return kTimedOut;
      pending.append(chunk, n);
    }
    std::string text = pending.substr(0, end);
    pending.erase(0, end + 1);
    return text;
  }

  // Waits for the simulator to end; returns its exit status, or -1 when it
  // is still running after the time limit or ended by a signal.
  int exitStatus(int timeoutMs = 5000) {
    const int status = child.wait(timeoutMs);
    return status >= 128 ? -1 : status;
  }

  // What is left on standard output and error; call after the exit.
  std::string restOfStdout() { return pending + drain(child.stdoutFd); }
  std::string allStderr() { return drain(child.stderrFd); }

  void signal(int number) { child.signal(number); }

 private:
  ChildProcess child;
  std::string pending;
};

// A client on the simulator's line, as the controller program opens it.
struct Client {
  explicit Client(std::string path) : path(path) {}
  bool connect() { return comm.connect(&path[0], B230400) == 0; }
  bool send(std::string text) {
    return comm.writeData(&text[0], static_cast<int>(text.size()), 6000) ==
           static_cast<int>(text.size());
  }
  std::string path;
  SerialComm comm;
};

struct Exchange {
  const char* sent;
  const char* printed;
};

// Sends each text as one write and checks the line printed for it.
void expectExchanges(const std::vector<Exchange>& exchanges, int expectedStatus) {
  MotorSim sim({"--count", std::to_string(exchanges.size())});
  std::string path = sim.line();
  ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;
  Client client(path);
  ASSERT_TRUE(client.connect());
  for (const Exchange& e : exchanges) {
    SCOPED_TRACE(e.printed);
    ASSERT_TRUE(client.send(e.sent));
    EXPECT_EQ(sim.line(), e.printed);
  }
  EXPECT_EQ(sim.exitStatus(), expectedStatus);
  EXPECT_EQ(sim.restOfStdout(), "");
  client.comm.disconnect();
}

TEST(MotorSim, DecodesDriveCommands) {
  expectExchanges({{"D,87,-87\r\n", "D,87,-87\\r\\n  left 87 right -87"},
                   {"D,0,0\r\n", "D,0,0\\r\\n  stop"},
                   {"D,-230,230\r\n", "D,-230,230\\r\\n  left -230 right 230"},
                   {"D,0,61\r\n", "D,0,61\\r\\n  left 0 right 61"},
                   {"D,2147483647,-2147483648\r\n",
                    "D,2147483647,-2147483648\\r\\n  left 2147483647 right -2147483648"}},
                  0);
}

TEST(MotorSim, FlagsEveryLineThatIsNotAWellFormedCommand) {
  expectExchanges({{"D,1\r\n", "malformed: \"D,1\\r\\n\""},
                   {"D,1,2\n", "malformed: \"D,1,2\\n\""},
                   {"D,1,2\r\r\n", "malformed: \"D,1,2\\r\\r\\n\""},
                   {"D,1,2,3\r\n", "malformed: \"D,1,2,3\\r\\n\""},
                   {"D,01,2\r\n", "malformed: \"D,01,2\\r\\n\""},
                   {"D,-0,0\r\n", "malformed: \"D,-0,0\\r\\n\""},
                   {"D,+1,2\r\n", "malformed: \"D,+1,2\\r\\n\""},
                   {"D, 1,2\r\n", "malformed: \"D, 1,2\\r\\n\""},
                   {"d,1,2\r\n", "malformed: \"d,1,2\\r\\n\""},
                   {"D,2147483648,0\r\n", "malformed: \"D,2147483648,0\\r\\n\""},
                   {"D,0,-2147483649\r\n", "malformed: \"D,0,-2147483649\\r\\n\""},
                   {"\r\n", "malformed: \"\\r\\n\""},
                   {"D,\t\"\\\x01\xff\r\n", "malformed: \"D,\\t\\\"\\\\\\x01\\xFF\\r\\n\""},
                   {"D,5,-5\r\n", "D,5,-5\\r\\n  left 5 right -5"}},
                  1);
}

// Commands split across writes, several in one write, and a run of bytes
// with no line feed, which is reported in 64-byte pieces.
TEST(MotorSim, FramesLinesByLineFeedWhateverTheWrites) {
  MotorSim sim({"--count", "5"});
  Client client(sim.line());
  ASSERT_TRUE(client.connect());
  const char* pieces[] = {"D,8", "7,-87\r\nD,0,", "0\r\nD,61,-61\r\n",
                          "0123456789012345678901234567890123456789012345678901234567890123"
                          "xyz\n"};
  for (const char* piece : pieces) {
    ASSERT_TRUE(client.send(piece));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(sim.line(), "D,87,-87\\r\\n  left 87 right -87");
  EXPECT_EQ(sim.line(), "D,0,0\\r\\n  stop");
  EXPECT_EQ(sim.line(), "D,61,-61\\r\\n  left 61 right -61");
  EXPECT_EQ(sim.line(),
            "malformed: \"0123456789012345678901234567890123456789012345678901234567890123\"");
  EXPECT_EQ(sim.line(), "malformed: \"xyz\\n\"");
  EXPECT_EQ(sim.exitStatus(), 1);
}

// The simulator holds its own end open, so a client that leaves and a new
// one that arrives are both served.
TEST(MotorSim, ServesOneClientAfterAnother) {
  MotorSim sim({"--count", "2"});
  std::string path = sim.line();
  {
    Client first(path);
    ASSERT_TRUE(first.connect());
    ASSERT_TRUE(first.send("D,70,-70\r\n"));
    EXPECT_EQ(sim.line(), "D,70,-70\\r\\n  left 70 right -70");
    first.comm.disconnect();
  }
  Client second(path);
  ASSERT_TRUE(second.connect());
  ASSERT_TRUE(second.send("D,0,0\r\n"));
  EXPECT_EQ(sim.line(), "D,0,0\\r\\n  stop");
  EXPECT_EQ(sim.exitStatus(), 0);
}

// A stop signal ends the run; bytes still waiting for their line feed are
// reported as a malformed line and decide the status.
TEST(MotorSim, EndsOnStopSignals) {
  struct Case {
    int signal;
    const char* sent;
    const char* lastLine;
    int status;
  };
  const Case cases[] = {
      {SIGINT, "D,0,0\r\n", nullptr, 0},
      {SIGTERM, "D,0,0\r\n", nullptr, 0},
      {SIGTERM, "D,0,0\r\nD,1,2", "malformed: \"D,1,2\"", 1},
      {SIGINT, nullptr, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.signal)) + (c.sent ? " after a command" : " at once"));
    MotorSim sim({});
    Client client(sim.line());
    if (c.sent) {
      ASSERT_TRUE(client.connect());
      ASSERT_TRUE(client.send(c.sent));
      EXPECT_EQ(sim.line(), "D,0,0\\r\\n  stop");
    }
    sim.signal(c.signal);
    EXPECT_EQ(sim.exitStatus(), c.status);
    EXPECT_EQ(sim.restOfStdout(), c.lastLine ? std::string(c.lastLine) + "\n" : "");
    client.comm.disconnect();
  }
}

TEST(MotorSim, RejectsBadArgumentsWithOneLineAndStatus2) {
  const std::vector<std::vector<std::string>> cases = {
      {"--count"}, {"--count", "0"}, {"--count", "-3"},   {"--count", "x"},
      {"--count=12a"}, {"--bogus"},  {"/dev/ttyS0"},      {"--count", "99999999999999999999999"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.back());
    MotorSim sim(args);
    EXPECT_EQ(sim.exitStatus(), 2);
    EXPECT_EQ(sim.restOfStdout(), "");
    std::string err = sim.allStderr();
    EXPECT_EQ(err.rfind("motor-sim: ", 0), 0u) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
  }
}

TEST(MotorSim, HelpDocumentsTheOutput) {
  MotorSim sim({"--help"});
  EXPECT_EQ(sim.exitStatus(), 0);
  std::string help = sim.restOfStdout();
  EXPECT_EQ(help.rfind("usage: motor-sim [--count N]\n", 0), 0u);
  EXPECT_NE(help.find("D,87,-87\\r\\n  left 87 right -87"), std::string::npos);
  EXPECT_NE(help.find("D,0,0\\r\\n  stop"), std::string::npos);
  EXPECT_NE(help.find("malformed: \"D,1\\r\\n\""), std::string::npos);
}

}  // namespace

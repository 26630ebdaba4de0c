// SerialComm on real pseudo-terminals. The binary is linked with
// --wrap=write,read,usleep so the wrappers below count the transfer loops'
// attempts and sleeps exactly, and can make writes fail on demand.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SerialComm.h"

extern "C" {
ssize_t __real_write(int fd, const void* data, size_t length);
ssize_t __real_read(int fd, void* data, size_t length);
int __real_usleep(useconds_t microseconds);
}

namespace {

// What the wrappers saw since the last reset. Only calls on watchedFd are
// counted, so the tests' own traffic on the master side stays out.
struct CallLog {
  int watchedFd = -2;
  int writes = 0;
  int reads = 0;
  int sleeps = 0;
  int sleepsOtherThan100us = 0;
  bool failWrites = false;  // watched writes fail with EAGAIN, never reaching the line
  std::function<void()> afterReadWithData;

  void watch(int fd) { *this = CallLog(); watchedFd = fd; }
};

CallLog calls;

}  // namespace

extern "C" ssize_t __wrap_write(int fd, const void* data, size_t length) {
  if (fd == calls.watchedFd) {
    ++calls.writes;
    if (calls.failWrites) {
      errno = EAGAIN;
      return -1;
    }
  }
  return __real_write(fd, data, length);
}

extern "C" ssize_t __wrap_read(int fd, void* data, size_t length) {
  ssize_t result = __real_read(fd, data, length);
  if (fd == calls.watchedFd) {
    ++calls.reads;
    if (result > 0 && calls.afterReadWithData) {
      int savedErrno = errno;
      calls.afterReadWithData();
      errno = savedErrno;
    }
  }
  return result;
}

extern "C" int __wrap_usleep(useconds_t microseconds) {
  ++calls.sleeps;
  if (microseconds != 100) ++calls.sleepsOtherThan100us;
  return __real_usleep(microseconds);
}

namespace {

const char kTimeoutLine[] = "timeout in receiving...\n";
const char kMissingPath[] = "/nonexistent-huepilot-dir/tty";

bool waitReadable(int fd, int timeoutMs) {
  pollfd p = {fd, POLLIN, 0};
  return poll(&p, 1, timeoutMs) == 1 && (p.revents & POLLIN);
}

// Runs fn with stream's descriptor redirected to a temporary file and
// returns what was written there.
std::string capture(FILE* stream, const std::function<void()>& fn) {
  fflush(stream);
  int target = fileno(stream);
  int saved = dup(target);
  FILE* sink = tmpfile();
  dup2(fileno(sink), target);
  fn();
  fflush(stream);
  dup2(saved, target);
  close(saved);
  std::string text;
  rewind(sink);
  char chunk[256];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, sink)) > 0) text.append(chunk, n);
  fclose(sink);
  return text;
}

// Reads up to `wanted` bytes from fd, waiting up to a second for each chunk.
std::string readAvailable(int fd, size_t wanted) {
  std::string text;
  char chunk[4096];
  while (text.size() < wanted && waitReadable(fd, 1000)) {
    ssize_t n = __real_read(fd, chunk, std::min(sizeof chunk, wanted - text.size()));
    if (n <= 0) break;
    text.append(chunk, n);
  }
  return text;
}

// Number of this process's descriptors that refer to the same device as fd.
int descriptorsOnDevice(int fd) {
  struct stat target;
  if (fstat(fd, &target) != 0) return -1;
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  int dirFd = dirfd(dir);
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    int other = atoi(entry->d_name);
    struct stat st;
    if (other != dirFd && fstat(other, &st) == 0 && S_ISCHR(st.st_mode) &&
        st.st_rdev == target.st_rdev)
      ++count;
  }
  closedir(dir);
  return count;
}

// A pseudo-terminal pair: the test plays the far end on master; SerialComm
// opens the slave by its path.
class PtyLine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0) << strerror(errno);
    slavePath = ttyname(slave);
  }
  void TearDown() override {
    calls.watch(-2);
    comm.disconnect();
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
  }
  void connectRaw() {
    ASSERT_EQ(comm.connect(&slavePath[0], B230400), 0);
    calls.watch(comm.fd);
  }
  void sendFromFarEnd(const std::string& text) {
    ASSERT_EQ(__real_write(master, text.data(), text.size()),
              static_cast<ssize_t>(text.size()));
    ASSERT_TRUE(waitReadable(slave, 2000)) << "bytes never reached the line";
  }

  int master = -1;
  int slave = -1;
  std::string slavePath;
  SerialComm comm;
};

TEST_F(PtyLine, ConnectMakesARawLineAndDiscardsStaleInput) {
  // Start from a cooked, slow line with a custom interrupt character.
  termios before;
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  before.c_iflag |= ICRNL | IXON;
  before.c_oflag |= OPOST | ONLCR;
  before.c_cflag |= CSTOPB | HUPCL | PARENB;
  before.c_lflag |= ICANON | ECHO | ISIG;
  before.c_cc[VMIN] = 4;
  before.c_cc[VTIME] = 2;
  before.c_cc[VINTR] = 0x01;
  cfsetispeed(&before, B9600);
  cfsetospeed(&before, B9600);
  ASSERT_EQ(tcsetattr(slave, TCSANOW, &before), 0);
  sendFromFarEnd("stale\n");

  ASSERT_EQ(comm.connect(&slavePath[0], B230400), 0);

  termios after;
  ASSERT_EQ(tcgetattr(comm.fd, &after), 0);
  EXPECT_EQ(after.c_iflag, 0u);
  EXPECT_EQ(after.c_oflag, 0u);
  EXPECT_EQ(after.c_lflag, 0u);
  EXPECT_EQ(after.c_cflag & ~(CBAUD | CIBAUD), static_cast<tcflag_t>(CS8 | CREAD | CLOCAL));
  EXPECT_EQ(cfgetispeed(&after), static_cast<speed_t>(B230400));
  EXPECT_EQ(cfgetospeed(&after), static_cast<speed_t>(B230400));
  EXPECT_EQ(after.c_cc[VMIN], 0);
  EXPECT_EQ(after.c_cc[VTIME], 0);
  EXPECT_EQ(after.c_cc[VINTR], 0x01) << "other control characters are kept";
  EXPECT_EQ(after.c_line, before.c_line);

  int flags = fcntl(comm.fd, F_GETFL);
  EXPECT_EQ(flags & O_ACCMODE, O_RDWR);
  EXPECT_TRUE(flags & O_NONBLOCK);

  // With VMIN and VTIME 0 an empty line reads as 0 bytes.
  char byte;
  EXPECT_EQ(comm.simple_read(&byte, 1), 0) << "input pending before connect was not discarded";
}

TEST(SerialConnect, MissingDeviceGivesMinusOneWithErrno) {
  SerialComm comm;
  EXPECT_EQ(comm.fd, -1);
  errno = 0;
  std::string path = kMissingPath;
  int result = 0;
  int errnoAfter = 0;
  std::string stderrText = capture(stderr, [&] {
    result = comm.connect(&path[0], B230400);
    errnoAfter = errno;
  });
  EXPECT_EQ(result, -1);
  EXPECT_EQ(errnoAfter, ENOENT);
  EXPECT_EQ(comm.fd, -1);
  EXPECT_EQ(stderrText, "");
}

TEST(SerialConnect, PlainFileOpensButReportsTcsetattr) {
  char path[] = "/tmp/huepilot-serial-XXXXXX";
  int file = mkstemp(path);
  ASSERT_GE(file, 0);
  close(file);
  SerialComm comm;
  int result = -2;
  std::string stderrText = capture(stderr, [&] { result = comm.connect(path, B230400); });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(stderrText, std::string("tcsetattr: : ") + strerror(ENOTTY) + "\n");
  ASSERT_GE(comm.fd, 0);
  char text[] = "D,0,0\r\n";
  EXPECT_EQ(comm.writeData(text, 7, 6000), 7) << "the file stays open for writing";
  comm.disconnect();
  unlink(path);
}

TEST_F(PtyLine, SecondConnectClosesTheDescriptorItHeld) {
  int otherMaster, otherSlave;
  ASSERT_EQ(openpty(&otherMaster, &otherSlave, nullptr, nullptr, nullptr), 0);
  std::string otherPath = ttyname(otherSlave);

  ASSERT_EQ(comm.connect(&slavePath[0], B230400), 0);
  EXPECT_EQ(descriptorsOnDevice(slave), 2);
  ASSERT_EQ(comm.connect(&otherPath[0], B230400), 0);
  EXPECT_EQ(descriptorsOnDevice(slave), 1) << "the first line's descriptor leaked";
  EXPECT_EQ(descriptorsOnDevice(otherSlave), 2);

  std::string missing = kMissingPath;
  EXPECT_EQ(comm.connect(&missing[0], B230400), -1);
  EXPECT_EQ(comm.fd, -1);
  EXPECT_EQ(descriptorsOnDevice(otherSlave), 1) << "a failed reconnect leaked the old descriptor";
  close(otherMaster);
  close(otherSlave);
}

// Puts an unrelated open file at descriptor number and returns number.
int occupy(int number) {
  int file = open("/dev/null", O_WRONLY);
  if (file >= 0 && file != number) {
    dup2(file, number);
    close(file);
  }
  return number;
}

// Without an open line no call reaches a descriptor: not even the closed
// number after disconnect, which the process may have handed out again.
TEST_F(PtyLine, LineThatIsNotOpenTouchesNoDescriptor) {
  struct Case {
    const char* state;
    std::function<int(SerialComm&)> enter;  // returns the reused number, or -1
  };
  std::string missing = kMissingPath;
  const Case cases[] = {
      {"never connected", [](SerialComm&) { return -1; }},
      {"failed connect", [&](SerialComm& c) { c.connect(&missing[0], B230400); return -1; }},
      {"disconnected, number reused",
       [&](SerialComm& c) {
         c.connect(&slavePath[0], B230400);
         c.disconnect();
         return occupy(c.fd);
       }},
      {"disconnected, number reused, failed reconnect",
       [&](SerialComm& c) {
         c.connect(&slavePath[0], B230400);
         c.disconnect();
         int reused = occupy(c.fd);
         c.connect(&missing[0], B230400);
         return reused;
       }},
  };
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.state);
    SerialComm line;
    int reused = testCase.enter(line);
    calls.watch(reused >= 0 ? reused : line.fd);
    char buffer[8] = "D,0,0\r\n";
    int simpleWrite = line.simple_write(buffer, 7);
    int simpleRead = line.simple_read(buffer, 7);
    int written = line.writeData(buffer, 7, 6000);
    int read = -1;
    std::string stdoutText = capture(stdout, [&] { read = line.readData(buffer, 7, 6000); });
    line.flush();
    line.disconnect();
    EXPECT_EQ(simpleWrite, -1);
    EXPECT_EQ(simpleRead, -1);
    EXPECT_EQ(written, 0);
    EXPECT_EQ(read, 0);
    EXPECT_EQ(stdoutText, "");
    EXPECT_EQ(calls.writes + calls.reads + calls.sleeps, 0);
    if (reused >= 0) {
      EXPECT_NE(fcntl(reused, F_GETFD), -1) << "the reused descriptor was closed";
      close(reused);
    }
  }
}

TEST_F(PtyLine, CompleteWriteMakesOneAttemptAndNoSleep) {
  connectRaw();
  char command[] = "D,87,-87\r\n";
  errno = EINTR;
  EXPECT_EQ(comm.writeData(command, 10, 6000), 10);
  EXPECT_EQ(errno, 0) << "writeData starts by clearing errno";
  EXPECT_EQ(calls.writes, 1);
  EXPECT_EQ(calls.sleeps, 0);
  EXPECT_EQ(readAvailable(master, 10), "D,87,-87\r\n");
}

TEST_F(PtyLine, ZeroLengthMakesNoAttempt) {
  connectRaw();
  sendFromFarEnd("x");
  char buffer[4] = {};
  int written = -1, read = -1;
  std::string stdoutText = capture(stdout, [&] {
    written = comm.writeData(buffer, 0, 6000);
    read = comm.readData(buffer, 0, 6000);
  });
  EXPECT_EQ(written, 0);
  EXPECT_EQ(read, 0);
  EXPECT_EQ(stdoutText, "");
  EXPECT_EQ(calls.writes + calls.reads + calls.sleeps, 0);
}

// A transfer that never completes: the timeout sets how many attempts and
// sleeps it gets. Below 100 the budget is under 1: one attempt, no sleep.
struct BudgetCase {
  int timeout;
  int attempts;
  int sleeps;
};

void PrintTo(const BudgetCase& c, std::ostream* out) {
  *out << "timeout " << c.timeout << ": " << c.attempts << " attempts, " << c.sleeps << " sleeps";
}

class TransferBudget : public PtyLine, public ::testing::WithParamInterface<BudgetCase> {};

TEST_P(TransferBudget, WriteThatIsNeverAcceptedReturnsZero) {
  const BudgetCase& c = GetParam();
  connectRaw();
  calls.failWrites = true;
  char command[] = "D,0,0\r\n";
  auto start = std::chrono::steady_clock::now();
  int written = comm.writeData(command, 7, c.timeout);
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(written, 0);
  EXPECT_EQ(calls.writes, c.attempts);
  EXPECT_EQ(calls.sleeps, c.sleeps);
  EXPECT_EQ(calls.sleepsOtherThan100us, 0);
  EXPECT_GE(elapsed, std::chrono::microseconds(100 * c.sleeps));
  EXPECT_LT(elapsed, std::chrono::seconds(5));
}

TEST_P(TransferBudget, SilentLineTimesOutWithOneMessage) {
  const BudgetCase& c = GetParam();
  connectRaw();
  char buffer[8];
  memset(buffer, '#', sizeof buffer);
  int read = -1;
  std::string stdoutText = capture(stdout, [&] { read = comm.readData(buffer, 7, c.timeout); });
  EXPECT_EQ(read, 0);
  EXPECT_EQ(stdoutText, kTimeoutLine);
  EXPECT_EQ(calls.reads, c.attempts);
  EXPECT_EQ(calls.sleeps, c.sleeps);
  EXPECT_EQ(calls.sleepsOtherThan100us, 0);
  EXPECT_EQ(std::string(buffer, 8), "########");
}

INSTANTIATE_TEST_SUITE_P(Timeouts, TransferBudget,
                         ::testing::Values(BudgetCase{6000, 60, 60}, BudgetCase{150, 1, 1},
                                           BudgetCase{199, 1, 1}, BudgetCase{200, 2, 2},
                                           BudgetCase{100, 1, 1}, BudgetCase{99, 1, 0},
                                           BudgetCase{0, 1, 0}, BudgetCase{-6000, 1, 0}),
                         [](const ::testing::TestParamInfo<BudgetCase>& info) {
                           int t = info.param.timeout;
                           return t < 0 ? "minus" + std::to_string(-t) : std::to_string(t);
                         });

TEST_F(PtyLine, PeerThatReadsNothingGetsThePartialCount) {
  connectRaw();
  // Far more than a pseudo-terminal buffers: the first attempt fills the
  // line, the others find it full.
  std::vector<char> data(1 << 20);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 % 251);
  int written = comm.writeData(data.data(), static_cast<int>(data.size()), 6000);
  EXPECT_GT(written, 0);
  EXPECT_LT(written, static_cast<int>(data.size()));
  EXPECT_EQ(calls.writes, 60);
  EXPECT_EQ(calls.sleeps, 60);

  std::string received = readAvailable(master, written);
  ASSERT_EQ(received.size(), static_cast<size_t>(written));
  EXPECT_FALSE(waitReadable(master, 50)) << "more bytes arrived than writeData counted";
  EXPECT_TRUE(std::equal(received.begin(), received.end(), data.begin()))
      << "the line does not carry the leading part of the buffer";
}

// The far end sends "ab", then "cd" after the first read, "ef" after the
// second: the bytes must sit in arrival order at the start of the buffer.
TEST_F(PtyLine, ReadGathersChunksInArrivalOrder) {
  struct Case {
    int wanted;
    int returned;
    int reads;
    int sleeps;
    const char* message;
  };
  const Case cases[] = {
      {6, 6, 3, 2, ""},           // complete on the third read: no sleep after it
      {9, 6, 6, 6, kTimeoutLine},  // budget of 6 runs out with 6 of 9 bytes
  };
  connectRaw();
  for (const Case& c : cases) {
    SCOPED_TRACE("wanted " + std::to_string(c.wanted));
    std::vector<std::string> next = {"cd", "ef"};
    sendFromFarEnd("ab");
    calls.watch(comm.fd);
    calls.afterReadWithData = [&] {
      if (next.empty()) return;
      std::string chunk = next.front();
      next.erase(next.begin());
      sendFromFarEnd(chunk);
    };
    char buffer[12];
    memset(buffer, '#', sizeof buffer);
    int read = -1;
    errno = EINTR;
    std::string stdoutText = capture(stdout, [&] { read = comm.readData(buffer, c.wanted, 600); });
    int errnoAfter = errno;
    calls.afterReadWithData = nullptr;
    EXPECT_EQ(read, c.returned);
    EXPECT_EQ(std::string(buffer, 12), std::string("abcdef######"));
    EXPECT_EQ(calls.reads, c.reads);
    EXPECT_EQ(calls.sleeps, c.sleeps);
    EXPECT_EQ(stdoutText, c.message);
    if (c.wanted == c.returned) {
      EXPECT_EQ(errnoAfter, EINTR) << "readData must not touch errno";
    }
  }
}

// A session leader without a controlling terminal (a service at boot) keeps
// writing while the far end hangs up: it must see write errors, not SIGHUP.
TEST_F(PtyLine, SessionLeaderSurvivesHangup) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGHUP, SIG_DFL);
    close(ready[0]);
    close(master);
    close(slave);
    if (setsid() < 0) _exit(3);
    SerialComm line;
    if (line.connect(&slavePath[0], B230400) != 0) _exit(4);
    __real_write(ready[1], "r", 1);
    char command[] = "D,0,0\r\n";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (line.writeData(command, 7, 6000) == 0 && errno == EIO) _exit(0);
    }
    _exit(5);
  }
  close(ready[1]);
  ASSERT_TRUE(waitReadable(ready[0], 10000)) << "child never connected";
  close(ready[0]);
  close(master);
  master = -1;

  int status = 0;
  pid_t done = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while ((done = waitpid(child, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline)
    __real_usleep(10000);
  if (done == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    FAIL() << "child still writing after the hangup";
  }
  ASSERT_FALSE(WIFSIGNALED(status)) << "child killed by signal " << WTERMSIG(status);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace

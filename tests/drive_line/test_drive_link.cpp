// The whole-command sender on a fake line that takes a scripted number of
// bytes per write: what the controller receives is always a sequence of
// whole commands, within each frame's budget of write attempts.
#include <cerrno>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "drive_line/drive_link.h"

namespace {

// A line that takes, per write, the bytes its script says (then everything
// once the script is spent); a negative entry fails with that errno.
struct FakeLine {
  std::deque<int> script;
  std::string received;
  int writes = 0;
  int pauses = 0;

  static ssize_t write(void* context, const char* data, size_t length) {
    FakeLine& line = *static_cast<FakeLine*>(context);
    ++line.writes;
    int room = static_cast<int>(length);
    if (!line.script.empty()) {
      room = line.script.front();
      line.script.pop_front();
    }
    if (room < 0) {
      errno = -room;
      return -1;
    }
    if (room == 0) {
      errno = EAGAIN;
      return -1;  // as a full non-blocking line answers
    }
    const size_t taken = std::min(length, static_cast<size_t>(room));
    line.received.append(data, taken);
    return static_cast<ssize_t>(taken);
  }
  static void pause(void* context) { ++static_cast<FakeLine*>(context)->pauses; }

  LineWriter writer() { return LineWriter{write, pause, this}; }
  // A full line for n attempts.
  void full(int n) { script.insert(script.end(), n, 0); }
};

// "D,<int>,<int>\r\n", each <int> an optional minus sign and digits.
bool isWholeCommand(const std::string& text) {
  std::size_t at = 0;
  auto integer = [&] {
    if (at < text.size() && text[at] == '-') ++at;
    const std::size_t digits = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    return at > digits;
  };
  auto literal = [&](const char* part) {
    const std::size_t length = std::strlen(part);
    const bool match = text.compare(at, length, part) == 0;
    at += length;
    return match;
  };
  return literal("D,") && integer() && literal(",") && integer() && literal("\r\n") && at == text.size();
}

const std::string turn = "D,-80,80\r\n";
const std::string other = "D,-90,90\r\n";
const std::string stop = "D,0,0\r\n";

struct Sender {
  CommandInFlight flight = {};
  FakeLine line;
  SendOutcome send(const std::string& command, int attempts = attemptsPerCommand) {
    return sendWholeCommand(flight, line.writer(), command.data(), static_cast<int>(command.size()), attempts);
  }
};

TEST(WholeCommands, AHealthyLineTakesEachCommandInOneWrite) {
  Sender s;
  const SendOutcome first = s.send(turn);
  const SendOutcome second = s.send(stop);
  EXPECT_EQ(first.written, static_cast<int>(turn.size()));
  EXPECT_EQ(second.written, static_cast<int>(stop.size()));
  EXPECT_EQ(s.line.received, turn + stop);
  EXPECT_EQ(s.line.writes, 2);
  EXPECT_EQ(s.line.pauses, 0);
  EXPECT_EQ(s.flight.length, 0);
}

TEST(WholeCommands, APartCommandIsFinishedBeforeTheNextOne) {
  Sender s;
  // The line takes "D," and then nothing for the rest of the frame.
  s.line.script.push_back(2);
  s.line.full(attemptsPerCommand - 1);
  EXPECT_EQ(s.send(turn).written, 2);
  EXPECT_EQ(s.line.pauses, attemptsPerCommand - 1);
  EXPECT_EQ(s.line.received, "D,");

  // Next frame: the rest goes out in bites of three, then the new command.
  s.line.script = {3, 3, 3};
  EXPECT_EQ(s.send(other).written, static_cast<int>(other.size()));
  EXPECT_EQ(s.line.received, turn + other);
  EXPECT_EQ(s.flight.length, 0);
}

TEST(WholeCommands, ACommandThatCannotStartIsDroppedWhole) {
  Sender s;
  s.line.full(attemptsPerCommand);
  const SendOutcome outcome = s.send(turn);
  EXPECT_EQ(outcome.written, 0);
  EXPECT_EQ(outcome.failure, 0) << "a full line is not a failure";
  EXPECT_EQ(s.line.writes, attemptsPerCommand);
  EXPECT_EQ(s.line.pauses, attemptsPerCommand - 1);
  EXPECT_EQ(s.flight.length, 0);
  s.send(stop);
  EXPECT_EQ(s.line.received, stop);
}

TEST(WholeCommands, ARemainderThatDoesNotFinishHoldsBackTheNextFrame) {
  Sender s;
  s.line.script.push_back(4);
  s.line.full(attemptsPerCommand - 1);
  s.send(turn);
  // A whole frame's budget finishes only one more byte: the frame's own
  // command is not started.
  s.line.script.push_back(1);
  s.line.full(attemptsPerCommand - 1);
  EXPECT_EQ(s.send(other).written, 0);
  EXPECT_EQ(s.line.received, "D,-80");
  // The third frame finishes it and sends its own.
  EXPECT_EQ(s.send(stop).written, static_cast<int>(stop.size()));
  EXPECT_EQ(s.line.received, turn + stop);
}

TEST(WholeCommands, TheBudgetIsSharedByTheRemainderAndTheNewCommand) {
  Sender s;
  s.line.script.push_back(8);
  s.line.full(attemptsPerCommand - 1);
  s.send(turn);
  // The rest takes 11 attempts; the new command gets the other 49, all
  // on a full line, so it is dropped whole.
  s.line.script.clear();
  s.line.full(10);
  s.line.script.push_back(2);
  s.line.full(attemptsPerCommand - 11);
  s.line.writes = 0;
  EXPECT_EQ(s.send(other).written, 0);
  EXPECT_EQ(s.line.writes, attemptsPerCommand);
  EXPECT_EQ(s.line.received, turn);
  EXPECT_EQ(s.flight.length, 0);
}

TEST(WholeCommands, AFailingWriteEndsTheFrameAtOnce) {
  Sender s;
  s.line.script = {-EIO, -EIO};
  const SendOutcome outcome = s.send(turn);
  EXPECT_EQ(outcome.written, 0);
  EXPECT_EQ(outcome.failure, EIO);
  EXPECT_FALSE(outcome.tookBytes);
  EXPECT_EQ(s.line.writes, 1);
  EXPECT_EQ(s.line.pauses, 0);
  // An interruption is retried like a full line.
  s.line.script = {-EINTR, 3};
  const SendOutcome next = s.send(other);
  EXPECT_EQ(next.failure, 0);
  EXPECT_TRUE(next.tookBytes);
  EXPECT_EQ(s.line.received, other);
}

TEST(WholeCommands, FinishingOnTheWayOut) {
  Sender s;
  s.line.script.push_back(5);
  s.line.full(attemptsPerCommand - 1);
  s.send(turn);
  s.line.full(attemptsPerCommand);
  EXPECT_FALSE(finishCommandInFlight(s.flight, s.line.writer(), attemptsPerCommand));
  EXPECT_TRUE(finishCommandInFlight(s.flight, s.line.writer(), attemptsPerCommand));
  EXPECT_TRUE(finishCommandInFlight(s.flight, s.line.writer(), attemptsPerCommand)) << "nothing left in flight";
  EXPECT_EQ(s.line.received, turn);
}

// The way out on a fake clock that one pause moves by one tick.
const FakeLine* clockLine = nullptr;
double pausesSoFar() { return clockLine->pauses; }

// A line that takes one byte every `every` attempts.
void slowBites(FakeLine& line, int attempts, int every) {
  for (int i = 1; i <= attempts; ++i) line.script.push_back(i % every == 0 ? 1 : 0);
}

TEST(WholeCommands, TheWayOutWaitsForASlowLineUpToItsDeadline) {
  struct Case {
    const char* name;
    bool withStop;
    int every;       // the line takes a byte every this many attempts; 0 never
    int deadline;    // in pauses
    bool whole;
    std::string received;  // besides the two bytes already sent
  };
  const std::string rest = turn.substr(2);
  const Case cases[] = {
      {"finish slowly", false, 20, 1000, true, rest},
      {"finish, then stop", true, 20, 1000, true, rest + stop},
      {"a stalled line: nothing started", true, 0, 300, false, ""},
      {"out of time within the stop", true, 20, 20 * (8 + 3), false, rest + stop.substr(0, 3)},
  };
  for (const Case& c : cases) {
    Sender s;
    s.line.script.push_back(2);
    s.line.full(attemptsPerCommand - 1);
    s.send(turn);
    ASSERT_EQ(s.line.received, "D,");
    s.line.received.clear();
    s.line.script.clear();
    if (c.every > 0) slowBites(s.line, 100000, c.every);
    else s.line.full(100000);
    clockLine = &s.line;
    const int pausesBefore = s.line.pauses;
    const WayOutOutcome outcome = leaveLineBy(s.flight, s.line.writer(), c.withStop ? stop.data() : nullptr,
                                              static_cast<int>(stop.size()), pausesSoFar, pausesBefore + c.deadline);
    EXPECT_EQ(outcome.whole, c.whole) << c.name;
    EXPECT_EQ(outcome.failure, 0) << c.name;
    EXPECT_EQ(s.line.received, c.received) << c.name;
    EXPECT_LE(s.line.pauses - pausesBefore, c.deadline) << c.name;
  }
}

// The way out within its wait: it goes on while the line takes bytes, up
// to the longest bound, and gives up after the stall bound without one. On
// the fake clock a pause is a tick: a stall bound of 50 ticks and a longest
// of 400.
TEST(WholeCommands, TheWayOutGoesOnWhileTheLineTakesBytesAndGivesUpOnAStall) {
  const WayOutWait wait = {400, 50};
  struct Case {
    const char* name;
    int every;          // a byte every this many attempts (0: never) ...
    int stallAfter;     // ... for this many bytes, then none (-1: no stall)
    bool whole, stalled;
    std::size_t received;  // bytes of the rest and the stop command, 8 + 7 in all
  };
  const Case cases[] = {
      {"a byte every 20 ticks: 300 ticks in all, past any fixed 50", 20, -1, true, false, 15},
      {"a byte every 49 ticks: longer than the longest bound", 49, -1, false, false, 8},
      {"a byte every 52 ticks: each gap is a stall", 52, -1, false, true, 0},
      {"five bytes, then a stall", 10, 5, false, true, 5},
      {"a stalled line", 0, -1, false, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sender s;
    s.line.script.push_back(2);
    s.line.full(attemptsPerCommand - 1);
    s.send(turn);
    s.line.received.clear();
    s.line.script.clear();
    if (c.every == 0) {
      s.line.full(100000);
    } else {
      slowBites(s.line, c.stallAfter < 0 ? 100000 : c.every * c.stallAfter, c.every);
      s.line.full(100000);
    }
    clockLine = &s.line;
    const int pausesBefore = s.line.pauses;
    const WayOutOutcome outcome =
        leaveLineWhileItTakes(s.flight, s.line.writer(), stop.data(), static_cast<int>(stop.size()), pausesSoFar, wait);
    EXPECT_EQ(outcome.whole, c.whole);
    EXPECT_EQ(outcome.stalled, c.stalled);
    EXPECT_EQ(outcome.failure, 0);
    EXPECT_EQ(s.line.received, (turn.substr(2) + stop).substr(0, c.received));
    EXPECT_LE(s.line.pauses - pausesBefore, wait.longest);
  }
}

TEST(WholeCommands, TheWayOutEndsAtOnceOnAFailingLine) {
  Sender s;
  s.line.script.push_back(2);
  s.line.full(attemptsPerCommand - 1);
  s.send(turn);
  s.line.script.assign(1, -EIO);
  clockLine = &s.line;
  const int pausesBefore = s.line.pauses;
  const WayOutOutcome outcome =
      leaveLineBy(s.flight, s.line.writer(), stop.data(), static_cast<int>(stop.size()), pausesSoFar, 1e9);
  EXPECT_FALSE(outcome.whole);
  EXPECT_EQ(outcome.failure, EIO);
  EXPECT_EQ(s.line.pauses, pausesBefore);
}

// Many frames on a line that takes random bites or nothing: the stream
// always splits into whole commands, in the order they were sent, and every
// command either arrives whole or not at all.
TEST(WholeCommands, RandomBitesNeverCutACommand) {
  // The checker itself, on the torn commands a controller used to receive.
  ASSERT_TRUE(isWholeCommand(turn));
  for (const char* torn : {"D,D,-90,90\r\n", "D,-9D,-91,91\r\n", "D,", "D,-80,80\n", "D,-,80\r\n"}) {
    ASSERT_FALSE(isWholeCommand(torn)) << torn;
  }
  std::mt19937 random(20261220);
  std::uniform_int_distribution<int> room(-30, 6);  // negative: a full line
  std::bernoulli_distribution stalled(0.2);          // a frame on a full line
  Sender s;
  std::vector<std::string> sent;
  for (int frame = 0; frame < 5000; ++frame) {
    const bool stall = stalled(random);
    for (int i = 0; i < attemptsPerCommand; ++i) s.line.script.push_back(stall ? 0 : std::max(0, room(random)));
    const std::string command = "D," + std::to_string(frame % 461 - 230) + "," + std::to_string(230 - frame % 461) +
                                "\r\n";
    const SendOutcome outcome = s.send(command);
    s.line.script.clear();
    if (outcome.written > 0) sent.push_back(command);
    ASSERT_TRUE(outcome.written == 0 || s.flight.length == 0 || s.flight.sent == outcome.written);
  }
  ASSERT_TRUE(finishCommandInFlight(s.flight, s.line.writer(), attemptsPerCommand));
  std::string expected;
  for (const std::string& command : sent) expected += command;
  EXPECT_EQ(s.line.received, expected);
  EXPECT_GT(sent.size(), 1000u) << "the random line should take most commands";
  EXPECT_LT(sent.size(), 5000u) << "the random line should drop some";
  std::size_t start = 0, end;
  while ((end = s.line.received.find('\n', start)) != std::string::npos) {
    ASSERT_TRUE(isWholeCommand(s.line.received.substr(start, end + 1 - start))) << start;
    start = end + 1;
  }
  EXPECT_EQ(start, s.line.received.size()) << "the stream ends inside a command";
}

}  // namespace

// motor-sim: stands in for the vehicle's motor controller. It offers a
// pseudo-terminal for the controller program to connect to and prints every
// drive command that arrives on it, decoded, or flags it as malformed.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <string>

namespace {

// Sets up a raw pseudo-terminal, prints the path for the client, then alternates between ppoll and
// read, gathering bytes until a line feed or the length limit. Each piece goes to reportLine,
// which has decodeCommand and parseValue check it and prints one line; the results are combined
// into the exit status. The signal handler only sets a flag, which the loop tests before each
// wait. Bytes still pending at the end are reported before the program returns.
const char kUsage[] =
    "usage: motor-sim [--count N]\n"
    "\n"
    "Stands in for the vehicle's motor controller. Opens a pseudo-terminal\n"
    "pair, makes it a raw line and prints the path of the end a client\n"
    "connects to (for example /dev/pts/7) as the first line of standard\n"
    "output. Then prints one line for every line received:\n"
    "\n"
    "  D,87,-87\\r\\n  left 87 right -87    a drive command: its raw text,\n"
    "  D,0,0\\r\\n  stop                    two blanks, and its decoding\n"
    "  malformed: \"D,1\\r\\n\"               anything but \"D,<int>,<int>\\r\\n\"\n"
    "\n"
    "An <int> is written as printf's %d writes it: an optional minus sign and\n"
    "decimal digits without leading zeros, within the 32-bit range. \"stop\"\n"
    "is the command with both values 0. In the raw text a carriage return,\n"
    "line feed and tab show as \\r, \\n and \\t, a backslash as \\\\, a double\n"
    "quote as \\\", and any other byte outside printable ASCII as \\xHH.\n"
    "A line is the bytes up to and including a line feed; 64 bytes without\n"
    "one, or bytes still unterminated when the simulator ends, are reported\n"
    "as a malformed line. Standard output is flushed after every line.\n"
    "The simulator keeps its own end open, so clients may come and go.\n"
    "\n"
    "Options:\n"
    "  --count N   end after N lines, well formed or not (N >= 1)\n"
    "  -h, --help  print this text and exit\n"
    "\n"
    "Ends on SIGINT or SIGTERM, or after --count lines. Exit status: 0 every\n"
    "line was well formed (or none arrived), 1 some line was malformed,\n"
    "2 usage error, 3 the pseudo-terminal could not be set up or read.\n";

const int kExitAllWellFormed = 0;
const int kExitSomeMalformed = 1;
const int kExitUsage = 2;
const int kExitLineFailure = 3;

// No command is this long; a client sending bytes without line feeds is
// reported in pieces of this size instead of growing the buffer forever.
const size_t kMaxLineLength = 64;

volatile sig_atomic_t stopRequested = 0;

// Does no more than set the flag, because printing and flushing are not allowed in a signal
// handler. The interrupted ppoll then returns EINTR and the main loop sees the flag.
void onStopSignal(int) { stopRequested = 1; }

std::string escaped(const std::string& raw) {
  std::string text;
  // Unsigned, so that byte 0xFF prints as \xFF; a negative char would widen to an int and print as
  // FFFFFFFF.
  for (unsigned char c : raw) {
    switch (c) {
      case '\r': text += "\\r"; break;
      case '\n': text += "\\n"; break;
      case '\t': text += "\\t"; break;
      // Doubled so that a backslash followed by n in the input can be told from a real line feed.
      case '\\': text += "\\\\"; break;
      case '"': text += "\\\""; break;
      default:
        if (c >= 0x20 && c < 0x7f) {
          text += static_cast<char>(c);
        } else {
          char hex[5];
          snprintf(hex, sizeof hex, "\\x%02X", c);
          text += hex;
        }
    }
  }
  return text;
}

// Reads a decimal at line[pos] as "%d" writes it, up to the terminator,
// and moves pos past the terminator.
bool parseValue(const std::string& line, size_t& pos, char terminator, int* value) {
  bool negative = pos < line.size() && line[pos] == '-';
  if (negative) ++pos;
  size_t start = pos;
  long long magnitude = 0;
  while (pos < line.size() && line[pos] >= '0' && line[pos] <= '9') {
    magnitude = magnitude * 10 + (line[pos] - '0');
    // Tested at each digit, so a long run of digits cannot overflow the long long. 2147483648
    // itself passes here because it is valid after a minus sign; the positive case is refused
    // further down.
    if (magnitude > 2147483648LL) return false;
    ++pos;
  }
  size_t digits = pos - start;
  // The terminator must follow the digits directly: in "D,1\r\n" the first value meets a carriage
  // return where the comma is due, and the line fails.
  if (digits == 0 || pos >= line.size() || line[pos] != terminator) return false;
  if (line[start] == '0' && (digits > 1 || negative)) return false;  // "07", "-0"
  long long signedValue = negative ? -magnitude : magnitude;
  if (signedValue > 2147483647LL) return false;
  *value = static_cast<int>(signedValue);
  ++pos;
  return true;
}

bool decodeCommand(const std::string& line, int* left, int* right) {
  // compare takes only the characters there are, so an empty or one-byte line is simply unequal.
  if (line.compare(0, 2, "D,") != 0) return false;
  size_t pos = 2;
  if (!parseValue(line, pos, ',', left)) return false;
  if (!parseValue(line, pos, '\r', right)) return false;
  // The length test guards line[pos] and also refuses bytes after the line feed. For
  // "D,87,-87\r\n", ten bytes, pos is 9 here.
  return pos + 1 == line.size() && line[pos] == '\n';
}

// Prints one received line, decoded or flagged; returns whether it was a
// well-formed command.
bool reportLine(const std::string& line) {
  // Left unset on purpose: they are read only after decodeCommand returns true, and by then both
  // are written.
  int left, right;
  bool wellFormed = decodeCommand(line, &left, &right);
  if (!wellFormed) {
    printf("malformed: \"%s\"\n", escaped(line).c_str());
  } else if (left == 0 && right == 0) {
    printf("%s  stop\n", escaped(line).c_str());
  } else {
    printf("%s  left %d right %d\n", escaped(line).c_str(), left, right);
  }
  // Standard output into a pipe or file is buffered in blocks, so a reader would otherwise not see
  // the line until much later.
  fflush(stdout);
  return wellFormed;
}

bool parseCount(const char* text, unsigned long long* count) {
  // strtoull would skip leading blanks and accept a sign, turning "-1" into a huge count. This
  // test refuses those, and the empty text.
  if (*text < '0' || *text > '9') return false;
  // strtoull sets errno on overflow but never clears it, so an old value would look like a
  // failure.
  errno = 0;
  char* end;
  *count = strtoull(text, &end, 10);
  return errno == 0 && *end == '\0' && *count >= 1;
}

int usageError(const std::string& problem) {
  fprintf(stderr, "motor-sim: %s (see motor-sim --help)\n", problem.c_str());
  return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long long countLimit = 0;  // 0: no limit
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      fputs(kUsage, stdout);
      return kExitAllWellFormed;
    }
    std::string value;
    if (arg == "--count") {
      if (i + 1 >= argc) return usageError("--count needs a number");
      value = argv[++i];
    } else if (arg.compare(0, 8, "--count=") == 0) {
      value = arg.substr(8);
    } else {
      return usageError("unknown argument \"" + arg + "\"");
    }
    if (!parseCount(value.c_str(), &countLimit))
      return usageError("--count needs a whole number of at least 1, not \"" + value + "\"");
  }

  int master, slave;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    perror("motor-sim: openpty");
    return kExitLineFailure;
  }
  // Raw both ways, so the client's bytes arrive as sent. The slave stays
  // open here: without it, reads on the master fail while no client is
  // attached.
  termios raw;
  if (tcgetattr(slave, &raw) != 0) {
    perror("motor-sim: tcgetattr");
    return kExitLineFailure;
  }
  cfmakeraw(&raw);
  if (tcsetattr(slave, TCSANOW, &raw) != 0) {
    perror("motor-sim: tcsetattr");
    return kExitLineFailure;
  }
  // A read that finds nothing returns EAGAIN and the loop goes back to waiting. A blocking read
  // could hang outside ppoll, where the stop signals are blocked.
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  const char* path = ttyname(slave);
  if (path == nullptr) {
    perror("motor-sim: ttyname");
    return kExitLineFailure;
  }

  // The stop signals stay blocked except inside ppoll, so one that arrives
  // between two waits is not lost.
  sigset_t stopSignals, waitMask;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  sigprocmask(SIG_BLOCK, &stopSignals, &waitMask);
  // waitMask is the mask the program was started with, which may already block these two; removing
  // them makes sure ppoll lets them in.
  sigdelset(&waitMask, SIGINT);
  sigdelset(&waitMask, SIGTERM);
  struct sigaction action = {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  // Printed only now, with the line raw and the handlers installed, so whoever reads the path may
  // connect or send a signal at once.
  printf("%s\n", path);
  fflush(stdout);

  bool allWellFormed = true;
  unsigned long long lines = 0;
  std::string pending;
  bool done = false;
  while (!done && !stopRequested) {
    pollfd p = {master, POLLIN, 0};
    int ready = ppoll(&p, 1, nullptr, &waitMask);
    if (ready < 0) {
      if (errno == EINTR) continue;
      perror("motor-sim: ppoll");
      return kExitLineFailure;
    }
    char chunk[4096];
    ssize_t n = read(master, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      perror("motor-sim: read");
      return kExitLineFailure;
    }
    for (ssize_t i = 0; i < n && !done; ++i) {
      pending += chunk[i];
      // A client's write may arrive split or joined with others, so pending carries over between
      // reads. A hundred bytes and a line feed come out as two pieces, of 64 and 37 bytes.
      if (chunk[i] != '\n' && pending.size() < kMaxLineLength) continue;
      // reportLine has to stand on the left: after one malformed line, && in the other order would
      // skip the call and print nothing more.
      allWellFormed = reportLine(pending) && allWellFormed;
      pending.clear();
      // lines advances only when there is a limit, and counts pieces cut at the maximum length
      // too. Once done, the rest of the chunk is dropped.
      done = countLimit != 0 && ++lines >= countLimit;
    }
  }
  // Left over only when a signal ended the loop, since reaching the count has just cleared
  // pending. Without its line feed the piece is always malformed.
  if (!pending.empty()) allWellFormed = reportLine(pending) && allWellFormed;
  return allWellFormed ? kExitAllWellFormed : kExitSomeMalformed;
}

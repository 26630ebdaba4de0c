#include "SerialComm.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Pause between two transfer attempts, and the share of the timeout that
// buys one attempt.
const int kPollIntervalUs = 100;

const char kReadTimeoutMessage[] = "timeout in receiving...";

// Runs attempt(offset) until length bytes have moved or the budget of
// timeout / 100 attempts is spent, sleeping 100 us after every incomplete
// attempt. attempt returns a byte count or -1; failures add nothing. A
// budget below 1 allows a single attempt and no sleep. Sets *timedOut when
// the transfer ends incomplete.
template <typename Attempt>
int transferWithRetries(int length, int timeout, Attempt attempt, bool* timedOut) {
  int count = 0;
  int budget = timeout / kPollIntervalUs;
  *timedOut = false;
  while (count < length) {
    ssize_t moved = attempt(count);
    if (moved >= 0) count += static_cast<int>(moved);
    if (count >= length) break;
    if (budget < 1) {
      *timedOut = true;
      break;
    }
    usleep(kPollIntervalUs);
    --budget;
    if (budget == 0) {
      *timedOut = true;
      break;
    }
  }
  return count;
}

}  // namespace

SerialComm::SerialComm() : fd(-1), isOpen(false) {}

// The device stays open: closing it is the job of disconnect.
SerialComm::~SerialComm() {}

int SerialComm::connect(char* path, unsigned int speed) {
  if (isOpen) {
    close(fd);
    isOpen = false;
  }
  // O_NOCTTY: a process without a controlling terminal (a service started at
  // boot) would otherwise acquire the line as one, and be killed by SIGHUP
  // when the line hangs up.
  fd = open(path, O_RDWR | O_NONBLOCK | O_NOCTTY);
  if (fd == -1) return -1;
  isOpen = true;

  // On failure (not a terminal) the record stays zeroed and tcsetattr below
  // fails and reports it.
  struct termios settings = {};
  tcgetattr(fd, &settings);
  settings.c_iflag = 0;
  settings.c_oflag = 0;
  settings.c_cflag = CS8 | CREAD | CLOCAL;
  settings.c_lflag = 0;
  // A read returns at once with whatever is waiting.
  settings.c_cc[VTIME] = 0;
  settings.c_cc[VMIN] = 0;
  cfsetispeed(&settings, speed);
  cfsetospeed(&settings, speed);
  if (tcsetattr(fd, TCSAFLUSH, &settings) < 0) perror("tcsetattr: ");
  return 0;
}

void SerialComm::disconnect() {
  if (!isOpen) return;
  tcflush(fd, TCIOFLUSH);
  close(fd);
  isOpen = false;
}

void SerialComm::flush() {
  if (!isOpen) return;
  tcflush(fd, TCIOFLUSH);
}

int SerialComm::simple_write(char* data, int length) {
  if (!isOpen) return -1;
  return write(fd, data, length);
}

int SerialComm::simple_read(char* data, int length) {
  if (!isOpen) return -1;
  return read(fd, data, length);
}

int SerialComm::writeData(char* data, int length, int timeout) {
  errno = 0;
  if (!isOpen) return 0;
  bool timedOut;
  return transferWithRetries(
      length, timeout, [&](int offset) { return write(fd, data + offset, length - offset); },
      &timedOut);
}

int SerialComm::readData(char* data, int length, int timeout) {
  if (!isOpen) return 0;
  bool timedOut;
  int count = transferWithRetries(
      length, timeout, [&](int offset) { return read(fd, data + offset, length - offset); },
      &timedOut);
  if (timedOut) puts(kReadTimeoutMessage);
  return count;
}

// The serial lines' settings: the motor controller's line when none is
// named, the speeds the terminal interface has, and a device with its
// speed as the links name one.
#ifndef HUEPILOT_SERIAL_LINE_H
#define HUEPILOT_SERIAL_LINE_H

#include <string>

// The device huepilot opens without --serial, and its speed without --baud
// (bits per second).
const char defaultSerialPath[] = "/dev/ttyS0";
const long defaultBaudRate = 230400;

// The terminal speed code for a rate in bits per second, or 0 when the
// terminal interface has none.
unsigned int baudCodeForRate(long bitsPerSecond);

// A serial device with its speed: PATH[:BAUD].
struct SerialTarget {
  std::string path;  // empty: none
  unsigned int baudCode = 0;
  long baudRate = 0;
};

#endif

// The motor controller's serial line when none is named.
#ifndef HUEPILOT_SERIAL_LINE_H
#define HUEPILOT_SERIAL_LINE_H

// The device huepilot opens without --serial, and its speed without --baud
// (bits per second).
const char defaultSerialPath[] = "/dev/ttyS0";
const long defaultBaudRate = 230400;

#endif

// The motor controller's serial line when none is named.
#ifndef HUEPILOT_SERIAL_LINE_H
#define HUEPILOT_SERIAL_LINE_H

// The device huepilot opens without --serial.
const char defaultSerialPath[] = "/dev/ttyS0";

#endif

// What to check when the motor controller's serial line does not open or
// is no serial line: the advice after the line's own error line, which
// names no device.
#ifndef HUEPILOT_SERIAL_ADVICE_H
#define HUEPILOT_SERIAL_ADVICE_H

#include <string>

// The device path named, the reason error (an errno value) gives, and what
// to check for it: the adapter plugged in and the devices that list it, the
// dialout group, the program that holds the line.
std::string serialOpenAdvice(const std::string& path, int error);

// A device that opened but takes no line settings (a file, a terminal of
// another kind): named, with the devices where adapters appear.
std::string notASerialLineAdvice(const std::string& path);

#endif

// The text of a drive command on the serial line.
#ifndef HUEPILOT_DRIVE_COMMAND_H
#define HUEPILOT_DRIVE_COMMAND_H

#include <cstddef>
#include <string>

// Size of the drive command buffer, terminating zero included. The longest
// command, "D,-230,230\r\n", has 12 characters.
const std::size_t driveCommandSize = 20;

// Clears all driveCommandSize bytes of command, formats "D,left,right\r\n"
// into it and returns the length of the text.
std::size_t formatDriveCommand(char* command, int left, int right);

// The text of a command formatDriveCommand made (length its return), without
// the line end: "D,87,-87".
std::string driveCommandText(const char* command, std::size_t length);

#endif

#include "link/drive_command.h"

#include <cstdio>
#include <cstring>

std::size_t formatDriveCommand(char* command, int left, int right) {
  // Cleared first, so a short command after a long one leaves no tail.
  std::memset(command, 0, driveCommandSize);
  std::snprintf(command, driveCommandSize, "D,%d,%d\r\n", left, right);
  return std::strlen(command);
}

#include "drive_line/drive_command.h"

#include <cstdio>
#include <cstring>

namespace {

const char lineEnd[] = "\r\n";
const std::size_t lineEndLength = sizeof lineEnd - 1;

}  // namespace

std::size_t formatDriveCommand(char* command, int left, int right) {
  // Cleared first, so a short command after a long one leaves no tail.
  std::memset(command, 0, driveCommandSize);
  std::snprintf(command, driveCommandSize, "D,%d,%d%s", left, right, lineEnd);
  return std::strlen(command);
}

std::string driveCommandText(const char* command, std::size_t length) {
  const bool ended =
      length >= lineEndLength && std::memcmp(command + length - lineEndLength, lineEnd, lineEndLength) == 0;
  return std::string(command, ended ? length - lineEndLength : length);
}

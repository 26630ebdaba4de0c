/*
 * Turns a device path and an errno value into one line of advice: the path, the system's text for
 * the error, then a check chosen by a switch on that same value. The public functions only build
 * and return the text; printing it is left to the caller.
 */
#include "drive_line/serial_advice.h"

#include <cerrno>
#include <cstring>

namespace {

const char listAdapters[] = "ls /dev/ttyUSB* /dev/ttyACM* /dev/serial/by-id lists the adapters plugged in";
const char joinDialout[] = "join the dialout group (sudo usermod -aG dialout $USER, then log in again)";

std::string whatToCheck(const std::string& path, int error) {
  switch (error) {
    case ENOENT:
    case ENXIO:
    case ENODEV:
      return "check that the motor controller's adapter is plugged in and give its device with --serial; " +
             std::string(listAdapters);
    case EACCES:
    case EPERM:
      return std::string(joinDialout);
    case EBUSY:
      return "another program holds the line: close it (fuser " + path + " names it)";
    // An errno without a case of its own, such as EIO, still gets something to check, covering
    // both hardware and access.
    default:
      return "check the adapter and its cable, and " + std::string(joinDialout);
  }
}

}  // namespace

std::string serialOpenAdvice(const std::string& path, int error) {
  return "serial line " + path + ": " + std::strerror(error) + ": " + whatToCheck(path, error);
}

std::string notASerialLineAdvice(const std::string& path) {
  return "serial line " + path + " is no serial line (its speed and settings were not set): give the adapter's "
         "device with --serial; " + std::string(listAdapters);
}

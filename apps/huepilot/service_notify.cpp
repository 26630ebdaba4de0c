#include "apps/huepilot/service_notify.h"

#include <systemd/sd-daemon.h>

#include <cstdlib>

namespace {

// Looked up once: the loop then pays one test per frame without it.
bool notifying() {
  static const bool asked = std::getenv("NOTIFY_SOCKET") != nullptr;
  return asked;
}

}  // namespace

void notifyServiceReady() {
  if (notifying()) sd_notify(0, "READY=1");
}

void notifyServiceWatchdog() {
  if (notifying()) sd_notify(0, "WATCHDOG=1");
}

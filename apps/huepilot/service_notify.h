// The service manager's notifications (systemd's Type=notify and
// WatchdogSec=), sent only when it asked for them by setting NOTIFY_SOCKET;
// without it, nothing is sent and nothing changes.
#ifndef HUEPILOT_SERVICE_NOTIFY_H
#define HUEPILOT_SERVICE_NOTIFY_H

// "READY=1": start-up is done, the frame loop begins.
void notifyServiceReady();

// "WATCHDOG=1": the loop processed one more frame.
void notifyServiceWatchdog();

#endif

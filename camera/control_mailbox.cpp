#include "camera/control_mailbox.h"

void postCameraControl(ControlMailbox& mailbox, const CameraControl& control) {
  std::lock_guard<std::mutex> lock(mailbox.mutex);
  for (CameraControl& posted : mailbox.posted) {
    if (posted.property == control.property) {
      posted = control;
      return;
    }
  }
  mailbox.posted.push_back(control);
  mailbox.pending.store(true, std::memory_order_release);
}

bool takeCameraControls(ControlMailbox& mailbox, std::vector<CameraControl>& controls) {
  controls.clear();
  if (!mailbox.pending.load(std::memory_order_acquire)) return false;
  std::unique_lock<std::mutex> lock(mailbox.mutex, std::try_to_lock);
  if (!lock.owns_lock()) return false;
  controls.swap(mailbox.posted);
  mailbox.pending.store(false, std::memory_order_relaxed);
  return !controls.empty();
}

void noteControlReport(ControlMailbox& mailbox, const std::vector<std::string>& lines) {
  std::string report;
  for (const std::string& line : lines) report += (report.empty() ? "" : "; ") + line;
  std::lock_guard<std::mutex> lock(mailbox.mutex);
  mailbox.lastReport = report;
}

std::string lastControlReport(ControlMailbox& mailbox) {
  std::lock_guard<std::mutex> lock(mailbox.mutex);
  return mailbox.lastReport;
}

/*
 * Passes camera controls from other threads to the frame loop and carries its reports back, under
 * one mutex. A post queues a control and raises pending; the loop takes the queue, then notes its
 * report lines, which bumps a counter and wakes the waiters. An asker compares that counter with
 * its value before the post.
 */
#include "camera/control_mailbox.h"

#include <chrono>

void postCameraControl(ControlMailbox& mailbox, const CameraControl& control) {
  std::lock_guard<std::mutex> lock(mailbox.mutex);
  for (CameraControl& posted : mailbox.posted) {
    if (posted.property == control.property) {
      posted = control;
      // pending needs no store here: a non-empty queue already has it set, as both change under
      // the mutex.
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
  // pending stays set, so the next call tries again instead of the loop waiting here.
  if (!lock.owns_lock()) return false;
  controls.swap(mailbox.posted);
  mailbox.pending.store(false, std::memory_order_relaxed);
  return !controls.empty();
}

void noteControlReport(ControlMailbox& mailbox, const std::vector<std::string>& lines) {
  std::string report;
  for (const std::string& line : lines) report += (report.empty() ? "" : "; ") + line;
  {
    std::lock_guard<std::mutex> lock(mailbox.mutex);
    mailbox.lastReport = report;
    mailbox.lastLines = lines;
    ++mailbox.reports;
  }
  mailbox.reported.notify_all();
}

std::string lastControlReport(ControlMailbox& mailbox) {
  std::lock_guard<std::mutex> lock(mailbox.mutex);
  return mailbox.lastReport;
}

bool askCameraControl(ControlMailbox& mailbox, const CameraControl& control, double seconds) {
  long before;
  {
    std::lock_guard<std::mutex> lock(mailbox.mutex);
    // Read before posting, so that a report noted before the wait begins still counts as new.
    before = mailbox.reports;
  }
  postCameraControl(mailbox, control);
  // The line a refused control gets, and the start of the one a taken
  // control gets, which ends with what the camera reports.
  const std::string refused = controlReportLine(control, false, 0);
  const std::string taken = refused.substr(0, refused.find(": ") + 2);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  std::unique_lock<std::mutex> lock(mailbox.mutex);
  for (;;) {
    if (mailbox.reports > before) {
      for (const std::string& line : mailbox.lastLines) {
        if (line.rfind(taken, 0) == 0) return line != refused;
      }
      before = mailbox.reports;  // a report of other controls: the next may hold this one
    }
    // Waiting releases the mutex so the report can be noted; one arriving right at the deadline is
    // still examined.
    if (mailbox.reported.wait_until(lock, deadline) == std::cv_status::timeout && mailbox.reports == before) return false;
  }
}

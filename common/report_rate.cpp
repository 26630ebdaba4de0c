/*
 * Counts refused lines in held until admitReportLine passes one or takeHeldReportLines collects
 * them; both reset it, so no line is counted twice.
 */
#include "common/report_rate.h"

ReportDecision admitReportLine(ReportRate& rate, double now) {
  // written lets the first line through whatever the clock reads.
  if (rate.written && now - rate.lastWritten < rate.interval) {
    ++rate.held;
    return ReportDecision{false, 0};
  }
  const ReportDecision decision = {true, rate.held};
  rate.written = true;
  rate.lastWritten = now;
  rate.held = 0;
  return decision;
}

long takeHeldReportLines(ReportRate& rate) {
  const long held = rate.held;
  rate.held = 0;
  return held;
}

std::string withHeldCount(const std::string& line, long held) {
  if (held == 0) return line;
  return line + " (and " + std::to_string(held) + " more like it since the last)";
}

/*
 * Prefixes outputs' report lines and writes them; the rated forms let a ReportRate decide whether
 * a line goes out and add the count held back.
 */
#include "outputs/report_line.h"

#include "common/clock.h"
#include "common/error_lines.h"

void reportOutputLine(const std::string& text) { writeErrorLine(standardErrorLines(), "huepilot: " + text); }

void reportOutputLine(ReportRate& rate, const std::string& text) {
  const ReportDecision decision = admitReportLine(rate, monotonicSeconds());
  if (decision.write) reportOutputLine(withHeldCount(text, decision.held));
}

void reportHeldOutputLines(ReportRate& rate, const std::string& text) {
  const long held = takeHeldReportLines(rate);
  if (held > 0) reportOutputLine(withHeldCount(text, held));
}

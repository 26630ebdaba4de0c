// The one way an output's report line reaches standard error: "huepilot: "
// and its text, in one piece from any thread. Every output reports through
// here, so that how often and how such lines go out is decided in one place:
// they never wait for standard error's reader (common/error_lines.h), and a
// kind of line a peer can repeat at will (a refusal of what it sent) is
// rate-limited (common/report_rate.h).
#ifndef HUEPILOT_REPORT_LINE_H
#define HUEPILOT_REPORT_LINE_H

#include <string>

#include "common/report_rate.h"

void reportOutputLine(const std::string& text);

// A line of the kind rate counts: the first, then at most one an interval,
// with the count of those held back in between. rate belongs to one thread
// (the one that meets that kind of fault).
void reportOutputLine(ReportRate& rate, const std::string& text);

// At the run's end, after the thread that reports that kind is gone: the
// lines of it still held back, said once as text with their count.
void reportHeldOutputLines(ReportRate& rate, const std::string& text);

#endif

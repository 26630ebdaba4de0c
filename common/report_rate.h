// How often one kind of report line may be written: a peer that sends
// garbage thousands of times a second must not fill standard error. The
// first line of a kind is written; those that follow within the interval
// are held back and counted, and the next one written after it carries
// their count. A pure rule on a clock the caller reads.
#ifndef HUEPILOT_REPORT_RATE_H
#define HUEPILOT_REPORT_RATE_H

#include <string>

// One kind of line's record; start from ReportRate{} (nothing written yet).
struct ReportRate {
  double interval = 10.0;  // seconds between two lines of the kind at most once
  bool written = false;    // a line of the kind was written
  double lastWritten = 0;  // when, in the caller's seconds
  long held = 0;           // lines held back since
};

// What to do with one line of the kind at now: write it (with held, the
// lines held back before it, to say), or hold it back.
struct ReportDecision {
  bool write;
  long held;
};
ReportDecision admitReportLine(ReportRate& rate, double now);

// The lines held back and not yet said, for the end of a run; they count
// as said from then on.
long takeHeldReportLines(ReportRate& rate);

// line as written, with the count of those held back before it:
// "LINE (and 41 more like it since the last)"; line itself for none.
std::string withHeldCount(const std::string& line, long held);

#endif

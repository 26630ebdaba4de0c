// Advice lines: after a problem's own line, one more on standard error that
// says what to try (the device to name, the command that lists the
// cameras, the group to join); and warnings of settings taken as given that
// will not do what they seem to. They are for a person: they go where one
// reads (a terminal, or the journal of a service), so that a script or a
// pipe that reads the problem lines sees them alone, as before.
#ifndef HUEPILOT_ADVICE_H
#define HUEPILOT_ADVICE_H

#include <ostream>
#include <string>

// Whether advice goes to descriptor fd: HUEPILOT_ADVICE=1 always, =0 never;
// otherwise when fd is a terminal, or the journal stream systemd gives a
// service (JOURNAL_STREAM holds the device and inode of fd).
bool adviceWanted(int fd);

// "PROGRAM: advice: TEXT" on err (standard error's stream), when
// adviceWanted for standard error.
void printAdvice(std::ostream& err, const char* program, const std::string& text);
// "PROGRAM: warning: TEXT", the same way: what a setting the run takes will
// do, which the run's own lines do not say.
void printWarning(std::ostream& err, const char* program, const std::string& text);

#endif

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
#include <vector>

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

// A usage error's lines on err, the same in every program: "PROGRAM:
// PROBLEM", the mending of a common slip when there is one ("PROGRAM:
// SLIP"; "" for none), and where the options are told, "Try 'PROGRAM
// --help' for more information.". The synopsis is left to --help, so that
// the problem is not buried under it.
void printUsageError(std::ostream& err, const char* program, const std::string& problem, const std::string& slip);

// What mends the common slip of values written together: a word holding
// several integers apart with commas or blanks ("8,24,150" or "8 24 150"),
// split; empty for any other word.
std::vector<std::string> integersIn(const std::string& word);
bool isInteger(const std::string& word);

// The command line a person would type: "PROGRAM WORD WORD ...".
std::string commandText(const char* program, const std::vector<std::string>& words);

// Whether a program's parser (parse, which takes argc and argv as main
// does) runs with words as its arguments: a mended line is offered only
// when it parses.
bool wordsParse(const char* program, const std::vector<std::string>& words, bool (*parse)(int argc, char** argv));

#endif

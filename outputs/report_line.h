// The one way an output's report line reaches standard error: "huepilot: "
// and its text, in one piece from any thread. Every output reports through
// here, so that how often and how such lines go out is decided in one place.
#ifndef HUEPILOT_REPORT_LINE_H
#define HUEPILOT_REPORT_LINE_H

#include <string>

void reportOutputLine(const std::string& text);

#endif

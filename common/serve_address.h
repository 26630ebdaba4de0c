// The value of huepilot-tune --serve: where the tuning page listens.
#ifndef HUEPILOT_SERVE_ADDRESS_H
#define HUEPILOT_SERVE_ADDRESS_H

#include <ostream>
#include <string>

// Only this machine reaches the page unless an address is given.
const char defaultServeAddress[] = "127.0.0.1";

// Splits "[ADDRESS:]PORT" ("8080", "0.0.0.0:8080", "[::1]:8080"). The
// address defaults to defaultServeAddress; the port is 0 (any free port) to
// 65535. On false, problem says what is wrong.
bool parseServeAddress(const std::string& text, std::string& address, int& port, std::string& problem);

// When address listens on every network the machine is on (0.0.0.0, ::),
// says so in one line on err, for whoever started the page without
// meaning to; otherwise prints nothing.
void warnOfEveryAddress(std::ostream& err, const std::string& programName, const std::string& address);

#endif

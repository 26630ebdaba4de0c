// What the seven values deserve a word about. huepilot has always taken any
// integer for a bound and ignored the arguments after the seventh, so the
// run goes on; these lines say what the window will do.
#ifndef HUEPILOT_ARGUMENT_WARNINGS_H
#define HUEPILOT_ARGUMENT_WARNINGS_H

#include <string>
#include <vector>

#include "track/colour_window.h"

// One line each (without the program's name): a bound outside its
// channel's range (hue 0-180, saturation and value 0-255; -1, no limit,
// is fine as an upper bound), a hue window reversed without --hue-wrap
// (hMin above hMax selects no hue), and the arguments after the seventh
// value (ignored), named.
std::vector<std::string> argumentWarnings(const ColourWindow& window, const std::vector<std::string>& ignored);

// For a usage error, what to do when it comes from one of the common
// slips, checked by parsing the mended line: the seven values written with
// commas or in one argument with spaces ("the seven values go apart, one
// argument each: huepilot 8 24 150 255 120 255 0", debugMode 0 added when
// six came), or options after the seven values ("options go before the
// seven values: huepilot --stats 1 8 24 ..."). "" for any other error.
std::string slipAdvice(int argc, char** argv);

// Under the boot service whose network is closed (network, the value of
// HUEPILOT_NETWORK, is "closed"; the drop-in that opens it sets "open"):
// the options given that need the network (--serve, --mqtt, --mavlink
// udp:...) named, and how to open it; "" otherwise.
struct CommandLine;
std::string closedNetworkAdvice(const CommandLine& options, const char* network);

#endif

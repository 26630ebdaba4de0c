// What systemd makes of a service unit, its environment file and its
// ExecStart= line: the argument vector the service's program is started
// with. Written from the rules systemd documents (systemd.syntax(7)
// "Quoting", systemd.exec(5) Environment= and EnvironmentFile=,
// systemd.service(5) "Command lines"); a construct those rules leave out or
// that is not modelled here gives false with problem saying which, never a
// guess.
#ifndef HUEPILOT_SYSTEMD_UNIT_H
#define HUEPILOT_SYSTEMD_UNIT_H

#include <map>
#include <string>
#include <utility>
#include <vector>

using Variables = std::map<std::string, std::string>;

// The settings of one [section] of a unit file, in order, as (key, value):
// lines ending in a backslash joined to the next with a space, comment lines
// (# or ;) dropped, the blanks around "=" removed.
std::vector<std::pair<std::string, std::string>> unitSection(const std::string& unitText, const std::string& section);

// A setting's value split into items by systemd.syntax(7)'s quoting: items
// apart at whitespace, "..." or '...' around a whole item (a quote anywhere
// else is kept), C-style escapes.
bool splitQuotedItems(const std::string& text, std::vector<std::string>& items, std::string& problem);

// The assignments of an environment file (EnvironmentFile=), later ones
// over earlier ones.
bool parseEnvironmentFile(const std::string& text, Variables& variables, std::string& problem);

// An ExecStart= value under variables: the items of the line, a word that is
// "$NAME" alone replaced by the value split at whitespace (quotes respected
// and removed; zero or more words), "${NAME}" anywhere replaced by the exact
// value (one word), "$$" by "$"; an unset variable is empty.
bool expandCommandLine(const std::string& execStart, const Variables& variables, std::vector<std::string>& argv,
                       std::string& problem);

// The service's argument vector: the unit's Environment= assignments in
// order, then environmentFile's over them when it is not null (the file the
// unit's EnvironmentFile= names, which the caller checks), then ExecStart=.
bool serviceArguments(const std::string& unitText, const std::string* environmentFile, std::vector<std::string>& argv,
                      std::string& problem);

#endif

// A colour window in the form the tuning page and MQTT's PREFIX/set send
// it, a query string "hMin=0&hMax=20&sMin=...&vMax=255": read here, beside
// the window, so that every way a window comes in reads it alike and none
// needs the HTTP server for it.
#ifndef HUEPILOT_WINDOW_QUERY_H
#define HUEPILOT_WINDOW_QUERY_H

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "track/colour_window.h"

using QueryFields = std::vector<std::pair<std::string, std::string>>;

// %XX decoded (a malformed escape kept as it is), and '+' as a space when
// plusIsSpace (in a query, not in a path).
std::string percentDecoded(const std::string& text, bool plusIsSpace);

// A query's name=value pairs, decoded (%XX, '+'), in order; a piece
// without '=' is a name with an empty value, empty pieces are skipped.
QueryFields queryFields(const std::string& query);

// How many times name is among fields.
std::size_t queryFieldCount(const QueryFields& fields, const std::string& name);
// The first value of name, or "" when absent.
std::string queryFieldValue(const QueryFields& fields, const std::string& name);

// The field name given once as a plain integer (no '+', no leading zero, at
// most ten characters) in [low, high]; false when absent or anything else.
bool queryInteger(const QueryFields& fields, const char* name, long low, long high, long& value);

// The six bounds, each once as a plain integer within its range (hue 0 to
// 180, saturation and value 0 to 255), and an optional hueWrap=0 or 1.
// False for anything else; window may then be changed.
bool windowFromFields(const QueryFields& fields, ColourWindow& window);

// The same from the query's text.
bool windowFromQuery(const std::string& query, ColourWindow& window);

// The same with an optional "&signature=N", N from 1 to signatures (1
// without it): the window of signature N, which for N above 1 goes round
// the hue circle when hMin lies above hMax, as --signature's do.
bool signatureWindowFromQuery(const std::string& query, int signatures, int& signature, ColourWindow& window);

#endif

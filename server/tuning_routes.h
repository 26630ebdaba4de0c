// The tuning page's routes on the HTTP layer: the page and its files, the
// overlay and mask as streams and single pictures, the status, the window,
// a pixel's colour, the windows for a region, and the boot settings file.
// Every request must carry the access token (once) in its query; without it
// the answer is a 403 with an empty body, whatever the path.
#ifndef HUEPILOT_TUNING_ROUTES_H
#define HUEPILOT_TUNING_ROUTES_H

#include <string>

#include "server/http_server.h"
#include "server/tuning_feed.h"

// The token guard, the headers every answer carries, and the routes,
// answering from feed (which must outlive the server) for the page whose
// access token is token. Listening address and port stay as given.
void addTuningRoutes(HttpServerSettings& settings, const TuningFeed& feed, const std::string& token);

// A window in the form the page posts it, "hMin=0&hMax=20&sMin=...&vMax=255"
// with an optional "&hueWrap=1": each of the six bounds once, as plain
// integers within their ranges (hue 0 to 180, saturation and value 0 to
// 255). False for anything else; window may then be changed.
bool windowFromQuery(const std::string& query, ColourWindow& window);

// The same with an optional "&signature=N", N from 1 to signatures (1
// without it): the window of signature N, which for N above 1 goes round
// the hue circle when hMin lies above hMax, as --signature's do.
bool signatureWindowFromQuery(const std::string& query, int signatures, int& signature, ColourWindow& window);

// The page's address with its token: http://ADDRESS:PORT/?token=TOKEN
// (an IPv6 address in brackets).
std::string tuningPageAddress(const std::string& address, int port, const std::string& token);

#endif

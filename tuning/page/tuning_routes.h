// The tuning page's routes on the HTTP layer: the page and its files, the
// overlay and mask as streams and single pictures, the status, the window,
// a pixel's colour, the windows for a region, and the boot settings file.
// Every request must carry the access token (once) in its query; without it
// the answer is a 403 with an empty body, whatever the path.
#ifndef HUEPILOT_TUNING_ROUTES_H
#define HUEPILOT_TUNING_ROUTES_H

#include <string>

#include "tuning/page/http_server.h"
#include "tuning/page/tuning_feed.h"
#include "track/window_query.h"

// The token guard, the headers every answer carries, and the routes,
// answering from feed (which must outlive the server) for the page whose
// access token is token. Listening address and port stay as given.
void addTuningRoutes(HttpServerSettings& settings, const TuningFeed& feed, const std::string& token);

// The page's address with its token: http://ADDRESS:PORT/?token=TOKEN
// (an IPv6 address in brackets).
std::string tuningPageAddress(const std::string& address, int port, const std::string& token);

#endif

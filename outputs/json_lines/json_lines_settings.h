// --blobs-out's settings: where every processed frame's JSON line goes.
#ifndef HUEPILOT_JSON_LINES_SETTINGS_H
#define HUEPILOT_JSON_LINES_SETTINGS_H

#include <string>

struct JsonLinesSettings {
  std::string path;  // a file or a FIFO; empty: no lines
};

#endif

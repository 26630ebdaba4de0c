// The tuning page's files (web/), built into the program so that it needs
// nothing beside it and fetches nothing from elsewhere. The table is
// generated from the files at build time (cmake/embed_web_assets.cmake).
#ifndef HUEPILOT_WEB_ASSETS_H
#define HUEPILOT_WEB_ASSETS_H

#include <cstddef>

struct WebAsset {
  const char* name;         // the file's name in web/, such as "index.html"
  const char* contentType;  // its media type
  const unsigned char* data;
  std::size_t size;
};

extern const WebAsset webAssets[];
extern const std::size_t webAssetCount;

#endif

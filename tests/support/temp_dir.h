// A fresh temporary directory for one test, removed with its contents.
#ifndef HUEPILOT_TEMP_DIR_H
#define HUEPILOT_TEMP_DIR_H

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

struct TempDir {
  TempDir() {
    char pattern[] = "/tmp/huepilot-test-XXXXXX";
    if (mkdtemp(pattern) != nullptr) path = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string file(const std::string& name) const { return path + "/" + name; }
  std::string path;  // empty when the directory could not be made
};

#endif

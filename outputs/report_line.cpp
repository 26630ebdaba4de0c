#include "outputs/report_line.h"

#include <unistd.h>

// write(2) rather than a stream: an output's thread must not wait for a
// stream lock the loop may hold.
void reportOutputLine(const std::string& text) {
  const std::string line = "huepilot: " + text + "\n";
  const ssize_t ignored = write(STDERR_FILENO, line.data(), line.size());
  (void)ignored;
}

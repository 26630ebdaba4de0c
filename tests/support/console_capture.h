// Captures what the code under test writes to a standard stream.
#ifndef HUEPILOT_CONSOLE_CAPTURE_H
#define HUEPILOT_CONSOLE_CAPTURE_H

#include <ostream>
#include <sstream>
#include <string>

// Sends a standard stream into a string for the lifetime of the object.
class Capture {
 public:
  explicit Capture(std::ostream& stream) : stream_(stream), saved_(stream.rdbuf(&buffer_)) {}
  ~Capture() { stream_.rdbuf(saved_); }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  std::string text() const { return buffer_.str(); }

 private:
  std::ostream& stream_;
  std::stringbuf buffer_;
  std::streambuf* saved_;
};

#endif

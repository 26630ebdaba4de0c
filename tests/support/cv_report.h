// Catching the cvError reports of the blob analysis in tests.
#ifndef HUEPILOT_CV_REPORT_H
#define HUEPILOT_CV_REPORT_H

#include <optional>
#include <ostream>
#include <string>

#include <opencv2/core.hpp>

// The fields of one cvError report, compared as a whole so that a check is
// one line: EXPECT_EQ(reportOf(...), (Report{-3, "cvLabel", "...", "label.cpp", 77})).
struct Report {
  int code;
  std::string func;
  std::string err;
  std::string file;
  int line;
};

inline bool operator==(const Report& a, const Report& b) {
  return a.code == b.code && a.func == b.func && a.err == b.err && a.file == b.file && a.line == b.line;
}
inline bool operator!=(const Report& a, const Report& b) { return !(a == b); }

inline std::ostream& operator<<(std::ostream& os, const Report& r) {
  return os << "{" << r.code << ", \"" << r.func << "\", \"" << r.err << "\", \"" << r.file << "\", " << r.line
            << "}";
}
inline void PrintTo(const Report& r, std::ostream* os) { *os << r; }

// Runs call and returns what it reported through cvError, if anything.
template <typename Call>
std::optional<Report> reportOf(Call call) {
  try {
    call();
  } catch (const cv::Exception& e) {
    return Report{e.code, e.func, e.err, e.file, e.line};
  }
  return std::nullopt;
}

#endif

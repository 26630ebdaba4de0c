// Catching the cvError reports of the blob analysis in tests.
#ifndef HUEPILOT_CV_REPORT_H
#define HUEPILOT_CV_REPORT_H

#include <optional>
#include <string>

#include <opencv2/core.hpp>

// The fields of one cvError report.
struct Report {
  int code;
  std::string func;
  std::string err;
  std::string file;
  int line;
};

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

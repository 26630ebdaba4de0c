// Failed preconditions of the blob operations, reported through cvError.
// Internal to the blob analysis.
#ifndef HUEPILOT_PRECONDITION_H
#define HUEPILOT_PRECONDITION_H

#include <cassert>
#include <cstring>

#include <opencv2/core/core_c.h>

// One check as it is reported: the function that makes it, the condition as
// it is written in that function, and the fixed source name and line number
// that the reports carry. Each source file keeps its checks in one table.
struct Precondition {
  const char* function;
  const char* text;
  const char* file;
  int line;
};

// Reports check through cvError (status -3) unless the condition holds, and
// returns whether it holds. cvFuncName is the calling function's own name,
// which must be the one its table entry carries.
inline bool precondition(bool holds, const char* cvFuncName, const Precondition& check) {
  assert(std::strcmp(cvFuncName, check.function) == 0);
  (void)cvFuncName;
  if (!holds) cvError(CV_StsInternal, check.function, check.text, check.file, check.line);
  return holds;
}

#endif

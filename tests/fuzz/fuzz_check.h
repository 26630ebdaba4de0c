// Checks for the fuzz harnesses: a failed check names itself and aborts, so
// both libFuzzer and the corpus replay stop on it with the input kept.
#ifndef HUEPILOT_FUZZ_CHECK_H
#define HUEPILOT_FUZZ_CHECK_H

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition)                                                                  \
  do {                                                                                         \
    if (!(condition)) {                                                                        \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);      \
      std::abort();                                                                            \
    }                                                                                          \
  } while (0)

#endif

/*
 * Derives the default memory bound for kept frames from the physical memory, or uses the cap when
 * that is unknown.
 */
#include "rewind/rewind_settings.h"

#include <unistd.h>

unsigned int defaultRewindMegabytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return rewindMemoryCapMegabytes;
  const unsigned long long share = static_cast<unsigned long long>(pages) * pageSize / rewindMemoryShare;
  const unsigned long long megabytes = share / 1000000;
  // 4000000000 bytes give 500, cut to 256; under 8 MB gives 0, raised to 1.
  return megabytes < 1 ? 1 : megabytes > rewindMemoryCapMegabytes ? rewindMemoryCapMegabytes
                                                                   : static_cast<unsigned int>(megabytes);
}

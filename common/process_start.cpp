#include "common/process_start.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

void prepareProcessStart(const char* programName) {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open takes the lowest free number, which is fd: the ones below it are
    // open by now.
    if (open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) < 0) {
      const int error = errno;
      if (fcntl(STDERR_FILENO, F_GETFD) != -1) {
        std::fprintf(stderr, "%s: cannot open /dev/null: %s\n", programName, std::strerror(error));
      }
      std::exit(1);
    }
  }
  signal(SIGXFSZ, SIG_IGN);
}

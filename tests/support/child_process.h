// A program run as a child process of a test, with its standard output and
// error on pipes. Shared by every test that runs a built program.
#ifndef HUEPILOT_CHILD_PROCESS_H
#define HUEPILOT_CHILD_PROCESS_H

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

struct ChildOptions {
  std::string workdir;         // the child's working directory, when not empty
  bool removeWorkdir = false;  // remove it once the child is in it
  // Variables set in the child's environment.
  std::vector<std::pair<std::string, std::string>> environment;
  // RLIMIT_FSIZE in bytes, -1 for none. SIGXFSZ keeps the test's own
  // disposition (the default): what a write past the limit does is the
  // program's business.
  long fileSizeLimit = -1;
  // RLIMIT_AS in bytes, -1 for none: what a run may map in all, so that
  // memory it lets a peer take ends in a failed allocation, as on a small board.
  long addressSpaceLimit = -1;
  // Descriptors closed in the child before it starts, as a shell's 1>&-.
  std::vector<int> closedDescriptors;
};

class ChildProcess {
 public:
  // Starts path with args (argv[0] is path). On failure pid stays -1 and
  // problem says why.
  ChildProcess(const std::string& path, const std::vector<std::string>& args, const ChildOptions& options = {});
  // Kills a child that is still running, and reaps it.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The exit status, 128 + the signal's number when a signal ended it, or
  // -1 when it is still running after timeoutMs.
  int wait(int timeoutMs);
  void signal(int number);

  pid_t pid = -1;
  int stdoutFd = -1;  // read ends of the child's standard output and error
  int stderrFd = -1;
  std::string problem;
};

// The ASAN_OPTIONS for a child that holds its resources until it exits by
// design: the current options with leak detection off.
std::string asanOptionsWithoutLeakCheck();

// Appends what can be read from fd now; sets open to false at its end or on
// an error other than EAGAIN.
void readAvailable(int fd, std::string& into, bool& open);
void setNonBlocking(int fd);

#endif

/*
 * Runs a program through fork and execv with its standard output and error on two pipes, and hands
 * the caller the read ends. The constructor either sets pid and both descriptors or leaves them at
 * -1 with the reason in problem. Once wait has reaped the child it puts pid back to -1, and signal
 * and the destructor then leave that process id alone. readAvailable empties a pipe without
 * blocking only if setNonBlocking was called on it first.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

ChildProcess::ChildProcess(const std::string& path, const std::vector<std::string>& args,
                           const ChildOptions& options) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    problem = std::string("pipe: ") + std::strerror(errno);
    return;
  }
  if (pipe2(err, O_CLOEXEC) != 0) {
    problem = std::string("pipe: ") + std::strerror(errno);
    close(out[0]);
    close(out[1]);
    return;
  }
  std::vector<std::string> argvStrings = {path};
  argvStrings.insert(argvStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers go into argvStrings, so it has to be complete before this loop.
  for (std::string& s : argvStrings) argv.push_back(&s[0]);
  argv.push_back(nullptr);

  pid = fork();
  if (pid == 0) {
    // dup2 clears close-on-exec on the copies.
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    if (!options.workdir.empty()) {
      // Past the fork a failure cannot reach problem; it shows as exit status 126 for a setup
      // step, 127 for execv.
      if (chdir(options.workdir.c_str()) != 0) _exit(126);
      if (options.removeWorkdir && rmdir(options.workdir.c_str()) != 0) _exit(126);
    }
    if (options.fileSizeLimit >= 0) {
      const rlimit limit = {static_cast<rlim_t>(options.fileSizeLimit), static_cast<rlim_t>(options.fileSizeLimit)};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    }
    if (options.addressSpaceLimit >= 0) {
      const rlimit limit = {static_cast<rlim_t>(options.addressSpaceLimit),
                            static_cast<rlim_t>(options.addressSpaceLimit)};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
    }
    for (int fd : options.closedDescriptors) close(fd);
    for (const auto& variable : options.environment) setenv(variable.first.c_str(), variable.second.c_str(), 1);
    // Runs after chdir, so a relative path is looked up from workdir.
    execv(argv[0], argv.data());
    _exit(127);
  }
  // While the parent held a write end, reading would never reach the end of the stream.
  close(out[1]);
  close(err[1]);
  if (pid < 0) {
    problem = std::string("fork: ") + std::strerror(errno);
    close(out[0]);
    close(err[0]);
    return;
  }
  stdoutFd = out[0];
  stderrFd = err[0];
}

ChildProcess::~ChildProcess() {
  if (pid > 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  if (stdoutFd >= 0) close(stdoutFd);
  if (stderrFd >= 0) close(stderrFd);
}

int ChildProcess::wait(int timeoutMs) {
  if (pid <= 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int status = 0;
  pid_t done;
  // waitpid comes before the clock, so a timeout of 0 still collects a child that has ended.
  while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (done != pid) return -1;
  // A reaped id can be given to another process, so it must not be signalled again.
  pid = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void ChildProcess::signal(int number) {
  if (pid > 0) kill(pid, number);
}

std::string asanOptionsWithoutLeakCheck() {
  const char* current = std::getenv("ASAN_OPTIONS");
  std::string options = current ? current : "";
  return options + (options.empty() ? "" : ":") + "detect_leaks=0";
}

void readAvailable(int fd, std::string& into, bool& open) {
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      into.append(buffer, n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // EAGAIN means only that nothing is waiting, so open stays as it was.
    if (n == 0 || (n < 0 && errno != EAGAIN)) open = false;
    return;
  }
}

void setNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

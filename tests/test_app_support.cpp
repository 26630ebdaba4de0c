/*
 * Makes synthetic camera input, runs the program on it as a child process and gathers what it
 * writes. Clip frames are drawn as rectangles on a checkerboard and saved as numbered PNG files or
 * a Motion JPEG video. The child's standard output and error come back through pipes, and its
 * serial line through a pseudo-terminal whose slave end the parent also holds until the child has
 * been reaped. The captured text can then be split into lines or drive commands and compared with
 * the command worked out from a rectangle's centre.
 */
#include "test_app_support.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "steering.h"

const cv::Scalar targetColour(40, 200, 40);

// A square is light when its column and row numbers add up to an odd number, so the one at the top
// left is dark. Targets are painted in list order, and a later one covers an earlier one where
// they overlap.
cv::Mat drawFrame(cv::Size size, const ClipFrame& frame) {
  cv::Mat image(size, CV_8UC3);
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      const bool light = ((x / checkerSquare) + (y / checkerSquare)) % 2 == 1;
      const uchar grey = light ? checkerLight : checkerDark;
      image.at<cv::Vec3b>(y, x) = cv::Vec3b(grey, grey, grey);
    }
  }
  for (const cv::Rect& target : frame.targets) {
    cv::rectangle(image, target, targetColour, cv::FILLED);
  }
  return image;
}

// Files are numbered from 1, so the first is frame0001.png. The returned pattern has the same
// four-digit padding, which lets a reader of image sequences find them.
std::string writePngSequence(const std::string& dir, cv::Size size, const std::vector<ClipFrame>& frames) {
  for (std::size_t i = 0; i < frames.size(); ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/frame%04zu.png", i + 1);
    cv::imwrite(dir + name, drawFrame(size, frames[i]));
  }
  return dir + "/frame%04d.png";
}

// The file is completed when the writer is destroyed at the end of the function, so it can be read
// only after the return.
void writeMjpgAvi(const std::string& path, cv::Size size, const std::vector<ClipFrame>& frames) {
  cv::VideoWriter writer(path, cv::CAP_OPENCV_MJPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 15, size);
  writer.set(cv::VIDEOWRITER_PROP_QUALITY, 95);
  for (const ClipFrame& frame : frames) {
    writer.write(drawFrame(size, frame));
  }
}

// The mean of the pixel coordinates covered, not the geometric middle: x 10 with width 4 covers 10
// to 13 and gives 11.5.
cv::Point2d rectCentre(const cv::Rect& r) {
  return cv::Point2d(r.x + (r.width - 1) / 2.0, r.y + (r.height - 1) / 2.0);
}

std::string commandFor(const cv::Point2d& centroid) {
  const SteeringResult result = steeringLaw(CvPoint2D64f{centroid.x, centroid.y});
  char text[driveCommandSize];
  return std::string(text, formatDriveCommand(text, result.left, result.right));
}

namespace {

// Reads until the descriptor has nothing more for now, so it must be non-blocking or the loop
// would hang. EAGAIN leaves open as it is; end of file or another error clears it.
void readAvailable(int fd, std::string& into, bool& open) {
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      into.append(buffer, n);
      continue;
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n == 0 || (n < 0 && errno != EAGAIN)) {
      open = false;
    }
    return;
  }
}

void setNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

RunResult runHuepilot(const std::vector<std::string>& args, const RunOptions& options) {
  RunResult result;
  int master = -1, slave = -1;
  char slaveName[256] = "";
  if (options.withSerial && openpty(&master, &slave, slaveName, nullptr, nullptr) != 0) {
    result.err = std::string("openpty: ") + std::strerror(errno);
    return result;
  }
  int outPipe[2], errPipe[2];
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0) {
    result.err = std::string("pipe: ") + std::strerror(errno);
    return result;
  }

  std::vector<std::string> argvStrings = {HUEPILOT_BINARY};
  // The serial option goes in front of the caller's arguments because the program refuses options
  // after its integers.
  if (options.withSerial) {
    argvStrings.push_back("--serial");
    argvStrings.push_back(slaveName);
  }
  argvStrings.insert(argvStrings.end(), args.begin(), args.end());
  // These pointers lead into argvStrings, which must not change from here until execv.
  std::vector<char*> argv;
  for (std::string& s : argvStrings) {
    argv.push_back(&s[0]);
  }
  argv.push_back(nullptr);

  // The program holds its images and serial object until it exits, by
  // design; LeakSanitizer would report them, so it is off for the child.
  std::string asanOptions = getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "";
  asanOptions += (asanOptions.empty() ? "" : ":") + std::string("detect_leaks=0");

  const pid_t pid = fork();
  if (pid == 0) {
    // Once the pipe ends are copied to descriptors 1 and 2 the originals are closed, so the
    // program's exit closes the last writers and the parent sees end of file.
    dup2(outPipe[1], STDOUT_FILENO);
    dup2(errPipe[1], STDERR_FILENO);
    close(outPipe[0]);
    close(outPipe[1]);
    close(errPipe[0]);
    close(errPipe[1]);
    if (master >= 0) {
      close(master);
      close(slave);
    }
    if (!options.workdir.empty()) {
      if (chdir(options.workdir.c_str()) != 0) {
        // _exit skips the exit handlers and stream buffers inherited from the test process. Status
        // 126 means the working directory could not be prepared, 127 that the program could not be
        // started.
        _exit(126);
      }
      if (options.removeWorkdir && rmdir(options.workdir.c_str()) != 0) {
        _exit(126);
      }
    }
    setenv("ASAN_OPTIONS", asanOptions.c_str(), 1);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // While the parent held these write ends, the pipes would never report end of file and the loop
  // below would run to its deadline.
  close(outPipe[1]);
  close(errPipe[1]);
  setNonBlocking(outPipe[0]);
  setNonBlocking(errPipe[0]);
  if (master >= 0) {
    setNonBlocking(master);
  }

  // Collect all three streams until the program closes its output, reading
  // the serial line as it goes so that its queue never fills.
  bool outOpen = true, errOpen = true, serialOpen = master >= 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while ((outOpen || errOpen) && std::chrono::steady_clock::now() < deadline) {
    pollfd fds[3] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}, {master, POLLIN, 0}};
    poll(fds, serialOpen ? 3 : 2, 100);
    if (outOpen) readAvailable(outPipe[0], result.out, outOpen);
    if (errOpen) readAvailable(errPipe[0], result.err, errOpen);
    if (serialOpen) readAvailable(master, result.serial, serialOpen);
  }
  // The kill has to come before waitpid, which would otherwise wait on a hung child without limit.
  if (outOpen || errOpen) {
    kill(pid, SIGKILL);
    result.err += "\n[test: killed after the time limit]";
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal gives 128 plus its number, so the SIGKILL above shows as 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);

  if (master >= 0) {
    // Takes the bytes that arrived after the loop's last read. The slave, still open here, also
    // lets the line speed be read as the child left it.
    readAvailable(master, result.serial, serialOpen);
    termios settings;
    if (tcgetattr(slave, &settings) == 0) {
      result.outputSpeed = cfgetospeed(&settings);
    }
    close(master);
    close(slave);
  }
  close(outPipe[0]);
  close(errPipe[0]);
  return result;
}

namespace {

// Pieces of text, each ending at a delimiter (kept or dropped); a last
// piece without one is kept as it is.
std::vector<std::string> splitAfter(const std::string& text, const std::string& delimiter, bool keepDelimiter) {
  // A delimiter at the very end adds no empty piece, but two in a row do: "a\n\nb\n" split at "\n"
  // without keeping it gives "a", "" and "b".
  std::vector<std::string> result;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(delimiter, start);
    if (end == std::string::npos) {
      result.push_back(text.substr(start));
      break;
    }
    result.push_back(text.substr(start, end - start + (keepDelimiter ? delimiter.size() : 0)));
    start = end + delimiter.size();
  }
  return result;
}

}  // namespace

std::vector<std::string> lines(const std::string& text) { return splitAfter(text, "\n", false); }

// The line ending is kept so that a command cut short at the end differs from a complete one.
std::vector<std::string> commands(const std::string& serial) { return splitAfter(serial, "\r\n", true); }

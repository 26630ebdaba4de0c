/*
 * Draws synthetic camera clips, runs the built programs on them as child processes, and gathers
 * what those programs print and send down a pseudo-terminal. The clip writers share one
 * checkerboard painter and mostly return a numbered file pattern to pass on as the camera source.
 * The central runner sets up the line, starts the child and polls its streams in one loop, where a
 * test's callback can stall, cut or replace them through a shared control object. Other helpers
 * start and stop the tuning server and take its address from its output, open loopback sockets,
 * and split collected text for comparison.
 */
#include "support/test_app_support.h"

#include "support/child_process.h"
#include "camera/capture.h"

#include <opencv2/core/utils/logger.hpp>
#include <opencv2/videoio.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>


const cv::Scalar targetColour(40, 200, 40);

// Turns each target into a patch of targetColour and leaves the painting to the other overload, so
// both kinds of clip have the same background.
cv::Mat drawFrame(cv::Size size, const ClipFrame& frame) {
  std::vector<ColourPatch> patches;
  for (const cv::Rect& target : frame.targets) {
    patches.push_back({target, targetColour});
  }
  return drawFrame(size, patches);
}

cv::Mat drawFrame(cv::Size size, const std::vector<ColourPatch>& patches) {
  cv::Mat image(size, CV_8UC3);
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      // With squares of 8 pixels, (0,0) gives 0 + 0 and is dark, (8,0) gives 1 + 0 and is light,
      // and (8,8) gives 2, even again, so dark.
      const bool light = ((x / checkerSquare) + (y / checkerSquare)) % 2 == 1;
      const uchar grey = light ? checkerLight : checkerDark;
      image.at<cv::Vec3b>(y, x) = cv::Vec3b(grey, grey, grey);
    }
  }
  for (const ColourPatch& patch : patches) {
    cv::rectangle(image, patch.rect, patch.colour, cv::FILLED);
  }
  return image;
}

std::string writePngImages(const std::string& dir, const std::vector<cv::Mat>& images) {
  for (std::size_t i = 0; i < images.size(); ++i) {
    char name[32];
    // File numbers start at 1 while the index starts at 0: images[0] becomes frame0001.png. The
    // digits must keep agreeing with the %04d in the returned pattern.
    std::snprintf(name, sizeof name, "/frame%04zu.png", i + 1);
    cv::imwrite(dir + name, images[i]);
  }
  return dir + "/frame%04d.png";
}

std::string stillSequence(const std::string& dir, const cv::Mat& frame, int count) {
  const std::string first = dir + "/f0001.png";
  if (!cv::imwrite(first, frame)) return "";
  for (int n = 2; n <= count; ++n) {
    char name[4096];
    std::snprintf(name, sizeof name, "%s/f%04d.png", dir.c_str(), n);
    // The link call refuses a name that already exists, so dir must not hold these files from an
    // earlier call. With a count of 1 the loop does nothing and only f0001.png is there.
    if (::link(first.c_str(), name) != 0) return "";
  }
  return dir + "/f%04d.png";
}

int markRows(const cv::Mat& picture, const cv::Rect& target, int channel) {
  int count = 0;
  // Five rows are left out at the top and at the bottom, so a target 40 high gives at most 30, and
  // one 10 high or less gives 0. The pixel access is not range checked in ordinary builds, so the
  // target needs at least 10 columns of picture to its left.
  for (int y = target.y + 5; y < target.y + target.height - 5; ++y) {
    bool leans = false;
    for (int x = target.x - 10; x <= target.x - 3; ++x) {
      const cv::Vec3b p = picture.at<cv::Vec3b>(y, x);
      // The modulo picks the other two channels: for channel 2 they are 0 and 1. A pixel of (70,
      // 70, 111) counts, since 111 > 110, but (70, 70, 110) does not. Plain grey has equal
      // channels and cannot count.
      leans = leans || (p[channel] > p[(channel + 1) % 3] + 40 && p[channel] > p[(channel + 2) % 3] + 40);
    }
    count += leans;
  }
  return count;
}

std::string writePngSequence(const std::string& dir, cv::Size size, const std::vector<ClipFrame>& frames) {
  std::vector<cv::Mat> images;
  for (const ClipFrame& frame : frames) {
    images.push_back(drawFrame(size, frame));
  }
  return writePngImages(dir, images);
}

void writeMjpgAvi(const std::string& path, cv::Size size, const std::vector<ClipFrame>& frames) {
  // OpenCV's built-in Motion-JPEG writer is named outright, so the clip does not depend on which
  // other video backends are installed. The file is completed when writer is destroyed on return.
  cv::VideoWriter writer(path, cv::CAP_OPENCV_MJPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 15, size);
  writer.set(cv::VIDEOWRITER_PROP_QUALITY, 95);
  for (const ClipFrame& frame : frames) {
    writer.write(drawFrame(size, frame));
  }
}

// What the program reports about the clip: the capture's own properties.
std::vector<std::string> propertyLines(const std::string& source) {
  cv::VideoCapture capture;
  openCamera(capture, -1, source, cv::CAP_ANY);  // through the reader huepilot uses
  std::vector<std::string> result = {"camera opened"};
  const char* labels[] = {"frame width = ", "frame height = ", "fps = ", "format = "};
  const int ids[] = {cv::CAP_PROP_FRAME_WIDTH, cv::CAP_PROP_FRAME_HEIGHT, cv::CAP_PROP_FPS, cv::CAP_PROP_FORMAT};
  for (int i = 0; i < 4; ++i) {
    // Labels and ids are paired by index, so both arrays must stay in the same order. The cast
    // drops fractions: a rate of 29.97 is reported as 29.
    result.push_back(labels[i] + std::to_string(static_cast<int>(capture.get(ids[i]))));
  }
  return result;
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  // The parameter a is the function's own copy, so the caller's list stays unchanged.
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

cv::Point2d rectCentre(const cv::Rect& r) {
  // Pixel positions are whole numbers, hence the minus one: x = 10 with width 4 covers columns 10
  // to 13, whose centre is 11.5, not 12.
  return cv::Point2d(r.x + (r.width - 1) / 2.0, r.y + (r.height - 1) / 2.0);
}

namespace {

// One pseudo-terminal: the peer's end (master) and the program's (slave),
// which the test keeps open too, to read the speed the program set.
struct PseudoTerminal {
  // A value of -1 means no descriptor. Code below tests for it to tell whether there is a line at
  // all and whether the peer's end was hung up.
  int master = -1;
  int slave = -1;
  std::string slaveName;
  std::string problem;

  bool open() {
    char name[256] = "";
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
      problem = std::string("openpty: ") + std::strerror(errno);
      return false;
    }
    slaveName = name;
    // The line's two ends are not the child's business, apart from the
    // slave's path.
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    // With a non-blocking master, reading an empty line returns at once instead of holding up the
    // loop that also serves the program's output.
    setNonBlocking(master);
    return true;
  }
  // Closing is explicit because the struct is copied by value when a line is replaced; a
  // destructor would close descriptors that another copy still uses. Resetting both to -1 makes a
  // second call harmless.
  void close() {
    if (master >= 0) ::close(master);
    if (slave >= 0) ::close(slave);
    master = slave = -1;
  }
};

// Fills the line's queue from the program's end with the filler byte, until
// it takes no more; returns how many bytes it took.
const char fillerByte = '#';
std::size_t fillLine(int slave) {
  termios raw;
  tcgetattr(slave, &raw);
  // Raw mode stops the terminal from translating or echoing bytes, so the filler reaches the peer
  // exactly as written. The later comparison with the filler relies on this.
  cfmakeraw(&raw);
  tcsetattr(slave, TCSANOW, &raw);
  const int flags = fcntl(slave, F_GETFL);
  // Without this flag the write that finds the queue full would block for good, as nobody is
  // reading yet. The old flags are put back at the end, whereas raw mode stays.
  fcntl(slave, F_SETFL, flags | O_NONBLOCK);
  std::size_t filled = 0;
  const std::string block(256, fillerByte);
  // The kernel moves queued bytes on to the reader's side a little later,
  // which opens room again: top up until a pause brings no more.
  for (std::size_t before = 1; filled != before;) {
    before = filled;
    // Whole blocks fill the queue quickly, then single bytes use up room too small for a block.
    for (std::size_t chunk : {block.size(), std::size_t(1)}) {
      ssize_t n;
      while ((n = write(slave, block.data(), chunk)) > 0) filled += n;
    }
    usleep(50000);
  }
  fcntl(slave, F_SETFL, flags);
  return filled;
}

// Reads what the line holds, at most bite bytes when bite is not 0.
void readLine(int master, std::string& into, bool& open, std::size_t bite) {
  if (bite == 0) {
    readAvailable(master, into, open);
    return;
  }
  char buffer[4096];
  // A pass takes no more than the buffer holds: a bite of 10 reads up to 10 bytes, a bite of 10000
  // up to 4096.
  const ssize_t n = read(master, buffer, std::min(bite, sizeof buffer));
  if (n > 0) {
    into.append(buffer, n);
  } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
    // EAGAIN and EINTR only mean that nothing can be read right now. End of file or any other
    // error ends the stream, and the collecting loop then stops asking for it.
    open = false;
  }
}

}  // namespace

// Failures during setup return early with the reason in err and status still -1. After that the
// order is fixed: start the child, collect until its output closes, reap it, drain the line, read
// its speed, then close everything.
RunResult runProgram(const std::string& path, const std::vector<std::string>& args, const RunOptions& options) {
  RunResult result;
  PseudoTerminal line;
  if (options.withSerial && !line.open()) {
    result.err = line.problem;
    return result;
  }
  // The link has to exist before the child starts, as its path is what the child is given. It
  // needs withSerial too: otherwise slaveName is empty and symlink refuses an empty target.
  if (!options.serialLink.empty() && symlink(line.slaveName.c_str(), options.serialLink.c_str()) != 0) {
    result.err = "symlink " + options.serialLink + ": " + std::strerror(errno);
    line.close();
    return result;
  }
  std::size_t filler = options.fillLine && line.slave >= 0 ? fillLine(line.slave) : 0;
  std::vector<std::string> argv;
  if (options.withSerial) {
    argv.push_back("--serial");
    argv.push_back(options.serialLink.empty() ? line.slaveName : options.serialLink);
  }
  argv.insert(argv.end(), args.begin(), args.end());
  ChildOptions childOptions;
  childOptions.workdir = options.workdir;
  childOptions.removeWorkdir = options.removeWorkdir;
  childOptions.fileSizeLimit = options.fileSizeLimit;
  childOptions.addressSpaceLimit = options.addressSpaceLimit;
  childOptions.closedDescriptors = options.closedDescriptors;
  childOptions.environment = options.environment;
  // The program holds its images and serial object until it exits, by
  // design; LeakSanitizer would report them, so it is off for the child.
  childOptions.environment.push_back({"ASAN_OPTIONS", asanOptionsWithoutLeakCheck()});
  childOptions.environment.insert(childOptions.environment.end(), options.environment.begin(),
                                  options.environment.end());
  ChildProcess child(path, argv, childOptions);
  if (child.pid < 0) {
    result.err = child.problem;
    line.close();
    return result;
  }
  // One poll covers several streams, so a read must never wait on a stream that has nothing to
  // give.
  setNonBlocking(child.stdoutFd);
  setNonBlocking(child.stderrFd);

  RunControl control;
  control.pid = child.pid;
  // The control object points at result, and its functions capture this call's locals by
  // reference, so a test must not keep or use it after the run ends.
  control.sofar = &result;
  bool outOpen = true, errOpen = true, serialOpen = line.master >= 0;
  std::vector<PseudoTerminal> oldLines;  // hung up, kept until the end
  // Only the peer's end is closed. The slave stays open so that the line speed can still be read
  // at the end, and the -1 keeps the descriptor from being closed twice.
  control.hangUp = [&] {
    if (line.master >= 0) {
      ::close(line.master);
      line.master = -1;
    }
    serialOpen = false;
  };
  control.replaceLine = [&] {
    PseudoTerminal fresh;
    // The new link is made under a temporary name and renamed over the old one in a single step,
    // so the program never finds the path missing.
    const std::string temporaryLink = options.serialLink + ".new";
    if (options.serialLink.empty() || !fresh.open()) return false;
    if (symlink(fresh.slaveName.c_str(), temporaryLink.c_str()) != 0 ||
        rename(temporaryLink.c_str(), options.serialLink.c_str()) != 0) {
      fresh.close();
      return false;
    }
    // What the old line still holds is read before the hang-up, which would discard it. The link
    // already leads to the new line by now, so a program that reopens the path on the hang-up gets
    // the fresh one.
    readAvailable(line.master, result.serial, serialOpen);
    control.hangUp();
    oldLines.push_back(line);
    line = fresh;
    serialOpen = true;
    // If 30 bytes have been collected so far, the new line's output begins at offset 30.
    result.lineStarts.push_back(result.serial.size());
    return true;
  };

  // Hands the test only what the program wrote; a filler that did not come
  // back whole is left in place, for the test to see.
  auto dropFiller = [&] {
    if (filler > 0 && result.serial.compare(0, filler, std::string(filler, fillerByte)) == 0) {
      result.serial.erase(0, filler);
    }
    // Zero turns later calls into no-ops. The loop makes such calls on every pass once the filler
    // is gone, since any size is at least 0.
    filler = 0;
    control.fillerPending = 0;
  };

  // Collect all three streams until the program closes its output, reading
  // the serial line as it goes (unless the test stalls it).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  control.fillerPending = filler;
  if (options.duringRun) options.duringRun(control);  // its settings hold from the start
  while ((outOpen || errOpen) && std::chrono::steady_clock::now() < deadline) {
    const bool readSerial = serialOpen && control.reading;
    pollfd fds[3] = {{child.stdoutFd, short(outOpen ? POLLIN : 0), 0},
                     {child.stderrFd, short(control.readingErr ? POLLIN : 0), 0},
                     {line.master, POLLIN, 0}};
    // The serial entry comes last so that a count of 2 leaves it out while the line is stalled or
    // closed. The 100 ms limit brings the loop round to the callback and the deadline even when
    // nothing arrives.
    poll(fds, readSerial ? 3 : 2, 100);
    if (outOpen) readAvailable(child.stdoutFd, result.out, outOpen);
    if (errOpen && control.readingErr) readLine(child.stderrFd, result.err, errOpen, control.errBite);
    if (readSerial) readLine(line.master, result.serial, serialOpen, control.bite);
    if (result.serial.size() >= filler) {
      dropFiller();
    } else {
      // With 4000 filler bytes and 1500 collected, 2500 are still pending.
      control.fillerPending = filler - result.serial.size();
    }
    if (options.duringRun) options.duringRun(control);
    if (control.closeStdout && outOpen) {
      ::close(child.stdoutFd);
      // The poll call skips an entry whose descriptor is -1. From here on, the program's writes to
      // standard output fail with a broken pipe.
      child.stdoutFd = -1;
      outOpen = false;
    }
  }
  // A stream still open here means that the deadline ended the loop, so the child is killed before
  // it is waited for.
  if (outOpen || errOpen) {
    child.signal(SIGKILL);
    result.err += "\n[test: killed after the time limit]";
  }
  result.status = child.wait(120000);

  if (line.master >= 0) {
    // This takes in bytes left on the line since the last pass, including those held back while
    // reading was false. The filler may only now be complete, so it is dropped afterwards.
    readAvailable(line.master, result.serial, serialOpen);
  }
  dropFiller();
  if (line.slave >= 0) {
    termios settings;
    // The settings outlive the program because the test has kept its own slave descriptor open.
    // After a replacement they are those of the newest line.
    if (tcgetattr(line.slave, &settings) == 0) {
      result.outputSpeed = cfgetospeed(&settings);
    }
  }
  line.close();
  // The replaced lines have lost their master already, so this releases their slave ends.
  for (PseudoTerminal& old : oldLines) old.close();
  if (!options.serialLink.empty()) unlink(options.serialLink.c_str());
  return result;
}

RunResult runHuepilot(const std::vector<std::string>& args, const RunOptions& options) {
  return runProgram(HUEPILOT_BINARY, args, options);
}

RunResult runTune(const std::vector<std::string>& args, const RunOptions& options) {
  RunOptions withoutSerial = options;
  withoutSerial.withSerial = false;
  return runProgram(HUEPILOT_TUNE_BINARY, args, withoutSerial);
}

bool startTuningServer(const std::vector<std::string>& args, ServedPage& page) {
  // Port 0 lets the system choose a free port, so the real number has to be read from the server's
  // output.
  std::vector<std::string> argv = {"--serve", "127.0.0.1:0"};
  argv.insert(argv.end(), args.begin(), args.end());
  page.process.reset(new ChildProcess(HUEPILOT_TUNE_BINARY, argv));
  if (page.process->pid < 0) {
    page.err = page.process->problem;
    return false;
  }
  setNonBlocking(page.process->stdoutFd);
  setNonBlocking(page.process->stderrFd);
  const std::string marker = "serving the tuning page at ";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool outOpen = true, errOpen = true;
  while (outOpen && std::chrono::steady_clock::now() < deadline) {
    pollfd fds[2] = {{page.process->stdoutFd, POLLIN, 0}, {page.process->stderrFd, POLLIN, 0}};
    poll(fds, errOpen ? 2 : 1, 100);
    readAvailable(page.process->stdoutFd, page.out, outOpen);
    if (errOpen) readAvailable(page.process->stderrFd, page.err, errOpen);
    const std::size_t at = page.out.find(marker);
    // The address counts only once its newline has arrived; a line read halfway could otherwise
    // give a shortened token.
    const std::size_t end = at == std::string::npos ? at : page.out.find('\n', at);
    if (end == std::string::npos) continue;
    page.url = page.out.substr(at + marker.size(), end - at - marker.size());
    const std::size_t query = page.url.find("/?token=");
    if (query == std::string::npos) break;
    page.base = page.url.substr(0, query);
    // The 8 is the length of "/?token=". For an address ending in ":8123/?token=abc", base ends in
    // ":8123", token is "abc" and port is 8123, taken after the last colon so that the scheme's
    // colon does not matter.
    page.token = page.url.substr(query + 8);
    page.port = std::atoi(page.base.substr(page.base.rfind(':') + 1).c_str());
    return page.port > 0;
  }
  // Reached when time runs out, when the server closes its output, or when the address has no
  // token. The process stays in page, so the caller can still stop it.
  page.err += "\n[test: no page address in: " + page.out + "]";
  return false;
}

int stopTuningServer(ServedPage& page, int signal, int timeoutMs) {
  if (!page.process) return -1;
  page.process->signal(signal);
  return page.process->wait(timeoutMs);
}

int connectLoopback(int port) {
  // The close-on-exec flag keeps programs started later from inheriting the socket and holding the
  // connection open. The caller closes the descriptor it receives.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

int freeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  // The zeroed address asks for port 0, so bind picks a free one and getsockname tells which. The
  // socket is closed before returning, so nothing reserves the port afterwards; 0 means that the
  // lookup failed.
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

namespace {

// Pieces of text, each ending at a delimiter (kept or dropped); a last
// piece without one is kept as it is.
std::vector<std::string> splitAfter(const std::string& text, const std::string& delimiter, bool keepDelimiter) {
  std::vector<std::string> result;
  std::size_t start = 0;
  // Text ending in the delimiter adds no empty last piece: with newlines, "a\n" gives one piece
  // and "a\n\n" gives "a" and an empty one. Empty text gives none.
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

// Keeping the ending shows whether a command arrived whole: "D,0,0\r\nD,1" gives "D,0,0\r\n" and
// the unfinished "D,1".
std::vector<std::string> commands(const std::string& serial) { return splitAfter(serial, "\r\n", true); }

bool pipelineOpens(const std::string& pipeline) {
  // A pipeline that cannot open is an expected answer here, so OpenCV's messages are silenced. The
  // level applies to the whole process and stays set afterwards.
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
  cv::VideoCapture capture(pipeline, cv::CAP_GSTREAMER);
  return capture.isOpened();
}

// Helpers for running the built programs as a user does: generated clips,
// a pseudo-terminal as its serial line, and its captured output.
#ifndef HUEPILOT_TEST_APP_SUPPORT_H
#define HUEPILOT_TEST_APP_SUPPORT_H

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "support/child_process.h"
#include "support/temp_dir.h"

// One clip frame: a grey checkerboard with zero or more target rectangles.
struct ClipFrame {
  std::vector<cv::Rect> targets;
};

// Target colour, blue-green-red: hue 60, saturation 204, value 200 in
// OpenCV's 8-bit HSV. The grey background has saturation 0.
extern const cv::Scalar targetColour;
// The checkerboard: squares of checkerSquare pixels, dark and light.
const int checkerSquare = 8;
const int checkerDark = 70;
const int checkerLight = 170;

cv::Mat drawFrame(cv::Size size, const ClipFrame& frame);

// A rectangle of any colour, blue-green-red, for clips beyond the one
// target colour.
struct ColourPatch {
  cv::Rect rect;
  cv::Scalar colour;
};
// The checkerboard with the patches drawn over it in order.
cv::Mat drawFrame(cv::Size size, const std::vector<ColourPatch>& patches);

// Writes images as dir/frame0001.png, ... and returns the capture pattern.
std::string writePngImages(const std::string& dir, const std::vector<cv::Mat>& images);

// frame as dir/f0001.png and count - 1 hard links to it, a still clip for
// as long as a test needs: the capture pattern, or "" when it cannot be
// written.
std::string stillSequence(const std::string& dir, const cv::Mat& frame, int count);

// The rows beside a target's left edge, in the grey just outside it where
// a mark drawn five pixels outside its blob lies (the smoothing makes the
// blob a little larger than the drawn rectangle), with a pixel whose colour
// leans to channel by more than 40 against both others.
int markRows(const cv::Mat& picture, const cv::Rect& target, int channel);

// Writes frames as dir/frame0001.png, ... and returns the capture pattern.
std::string writePngSequence(const std::string& dir, cv::Size size, const std::vector<ClipFrame>& frames);
// Writes frames as a Motion-JPEG AVI.
void writeMjpgAvi(const std::string& path, cv::Size size, const std::vector<ClipFrame>& frames);

// A rectangle's centroid as the pipeline measures it: the mask is smoothed
// symmetrically, so a rectangle away from the borders keeps its centre.
cv::Point2d rectCentre(const cv::Rect& r);

const char stopCommand[] = "D,0,0\r\n";

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
  std::string serial;   // every byte the program wrote to the serial line(s)
  // Where in serial each line that replaceLine put in place begins.
  std::vector<std::size_t> lineStarts;
  unsigned int outputSpeed = 0;  // the line speed the program left set
};

// What a test may do while the program runs: RunOptions::duringRun is called
// once before the program's output is first read, then at every pass of the
// loop that collects it (after each poll, at least ten times a second).
struct RunControl {
  pid_t pid = -1;
  const RunResult* sofar = nullptr;  // what has arrived so far
  bool reading = true;    // false: the peer leaves the line unread (it stalls)
  std::size_t bite = 0;   // read at most this many bytes of the line a pass; 0 no limit
  bool closeStdout = false;  // close the read end of the program's standard output
  // Read at most this many bytes of standard error a pass (0: no limit), or
  // none while readingErr is false: a slow console or a stopped logger.
  bool readingErr = true;
  std::size_t errBite = 0;
  std::size_t fillerPending = 0;  // bytes of RunOptions::fillLine's filler still on the line
  std::function<void()> hangUp;  // close the peer's end of the line
  // A fresh pseudo-terminal behind RunOptions::serialLink, then the old line
  // hung up; false when the new line could not be made.
  std::function<bool()> replaceLine;
};

struct RunOptions {
  std::string workdir;          // the program's working directory
  bool removeWorkdir = false;   // remove it once the program is in it
  bool withSerial = true;       // add --serial <pseudo-terminal>
  // Pass this path, a symbolic link to the pseudo-terminal, as --serial.
  std::string serialLink = "";
  // Fill the line's queue before the program starts, so that its first
  // writes find it full. The filler is taken off RunResult::serial.
  bool fillLine = false;
  long fileSizeLimit = -1;  // RLIMIT_FSIZE for the program, in bytes; -1 none
  long addressSpaceLimit = -1;  // RLIMIT_AS for the program, in bytes; -1 none
  // Variables set in the program's environment.
  std::vector<std::pair<std::string, std::string>> environment = {};
  std::function<void(RunControl&)> duringRun = nullptr;
  std::vector<int> closedDescriptors = {};  // closed when it starts, as a shell's 1>&-
};

// Runs the program at path with args (after --serial <pseudo-terminal> when
// withSerial), collecting its output and what it wrote to the line.
RunResult runProgram(const std::string& path, const std::vector<std::string>& args, const RunOptions& options);
// The built huepilot, and the built huepilot-tune (never with a serial line).
RunResult runHuepilot(const std::vector<std::string>& args, const RunOptions& options);
RunResult runTune(const std::vector<std::string>& args, const RunOptions& options = RunOptions());

// Whether this machine's GStreamer has the elements of pipeline (a build
// root without the plugins skips the tests that need them).
bool pipelineOpens(const std::string& pipeline);

// What the program reports about a clip at start-up: "camera opened" and
// the capture's own properties, as OpenCV reads them here.
std::vector<std::string> propertyLines(const std::string& source);

// a followed by b.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b);

// huepilot-tune --serve running in the background on a free loopback port.
struct ServedPage {
  std::unique_ptr<ChildProcess> process;
  std::string url;    // the page's address as printed, with its token
  std::string base;   // http://127.0.0.1:PORT
  int port = 0;
  std::string token;
  std::string out;    // what it printed before the address, the address line included
  std::string err;
};

// Starts huepilot-tune --serve 127.0.0.1:0 with args and waits up to 20 s
// for the line with its address. False, with err telling why, when none
// comes.
bool startTuningServer(const std::vector<std::string>& args, ServedPage& page);
// Sends signal and waits up to timeoutMs: the exit status, -1 if it runs on.
int stopTuningServer(ServedPage& page, int signal, int timeoutMs = 10000);

// A TCP connection to 127.0.0.1:port, or -1.
int connectLoopback(int port);
// A free TCP port on 127.0.0.1, as the system hands one out.
int freeLoopbackPort();

// stdout or stderr split into lines without their newlines.
std::vector<std::string> lines(const std::string& text);
// Drive commands received, split after each "\r\n".
std::vector<std::string> commands(const std::string& serial);

#endif

// vehicle-sim: closes huepilot's loop. It is the vehicle's camera and its
// motor controller at once: it renders what a camera on a differential-drive
// vehicle sees of a coloured ball on a textured floor, hands the frames to
// huepilot through a FIFO read by a GStreamer pipeline, takes huepilot's
// drive commands on a pseudo-terminal and moves the vehicle by them. It
// writes the run as a CSV and a PNG plot, and prints a summary line of the
// measures the follow checks use. docs/follow.md has the model's formulas.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <deque>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace {

const char kUsage[] =
    "usage: vehicle-sim [options] [-- huepilot options...]\n"
    "\n"
    "Runs huepilot against a simulated vehicle: renders its camera's frames\n"
    "(640x480, 30 per second) into a FIFO that huepilot reads through a\n"
    "GStreamer pipeline, takes its drive commands on a pseudo-terminal and\n"
    "moves the vehicle by them. huepilot is started as a child with the\n"
    "camera, the serial line, the colour window of the ball and the options\n"
    "below; options after -- are passed on to it as they are. huepilot's own\n"
    "output goes to standard error. At the end the run is written as a CSV\n"
    "and a PNG plot, and one summary line goes to standard output.\n"
    "\n"
    "Options:\n"
    "  --scenario NAME    offset (default): a still ball 30 degrees right at twice\n"
    "                     the distance to keep; rolling: a ball rolling across the\n"
    "                     view; hidden: offset, with the ball hidden for\n"
    "                     --hidden-frames frames from 0.5 s; leaving: a ball kicked\n"
    "                     out of the view to the right at 1.1 s\n"
    "  --drive turn|follow  huepilot's --drive (default follow)\n"
    "  --every N          huepilot's --every (default 6, huepilot's own)\n"
    "  --hold N           huepilot's --hold, 0 for none (default 5)\n"
    "  --hidden-frames N  hidden: camera frames without the ball, 1 to 30 (default 5)\n"
    "  --distance M       the distance to keep, metres (default 0.5); huepilot's\n"
    "                     --follow-width is the ball's width there\n"
    "  --lens K1,K2,P1,P2,K3  the camera's lens distortion, OpenCV's plumb_bob\n"
    "                     model (default none: a pinhole)\n"
    "  --follow-range     follow the ball's range in metres: huepilot gets the\n"
    "                     camera's calibration (written beside the FIFO),\n"
    "                     --target-size and --follow-distance in place of\n"
    "                     --follow-width\n"
    "  --seconds S        simulated seconds (default 4)\n"
    "  --realtime         frames at 30 per second of the wall clock, commands\n"
    "                     taken when they arrive (default: lockstep)\n"
    "  --csv PATH         the run's CSV (default SCENARIO-DRIVE.csv)\n"
    "  --plot PATH        the run's plot (default SCENARIO-DRIVE.png)\n"
    "  --huepilot PATH    the program (default: huepilot beside this tool's\n"
    "                     folder, else on PATH)\n"
    "  -h, --help         print this text and exit\n"
    "\n"
    "Lockstep: after a frame huepilot processes, the next frame is rendered\n"
    "once that frame's command has arrived (or after 5 s, counted in the\n"
    "summary's timeouts); after any other frame at once. The command then\n"
    "takes effect the command delay after the frame's time, so runs repeat\n"
    "exactly.\n"
    "\n"
    "Exit status: 0 the run completed, 1 huepilot ended early or could not be\n"
    "run, 2 usage error, 3 the FIFO or the pseudo-terminal failed.\n";

const double pi = 3.14159265358979323846;

// The camera.
const int frameWidth = 640;
const int frameHeight = 480;
const double framesPerSecond = 30;
const double hfovDegrees = 62.2;     // huepilot's default --hfov
const double cameraHeight = 0.12;    // metres above the floor, optical axis level
// The vehicle.
const double metresPerSecondPerUnit = 0.0025;  // wheel speed per command unit
const int largestCommand = 230;               // the motor controller's range
const int stictionCommand = 25;               // smaller commands leave a wheel still
const double motorLagSeconds = 0.05;          // first-order lag of each wheel
const double commandDelaySeconds = 0.03;      // from a command to the motors
const double trackWidth = 0.30;               // metres between the wheels
const double physicsStep = 0.001;             // seconds
// The ball.
const double ballRadius = 0.10;
const cv::Vec3f ballColour(40, 220, 170);  // BGR: yellow-green, hue 38
const char* const ballWindow[] = {"28", "48", "120", "255", "50", "255"};
const double noiseSigma = 3.0;

double focalPixels() { return (frameWidth / 2.0) / std::tan(hfovDegrees * pi / 360.0); }

// The lens's plumb_bob coefficients, k1, k2, p1, p2, k3; all 0 for a pinhole.
struct Lens {
  double k1 = 0, k2 = 0, p1 = 0, p2 = 0, k3 = 0;
  bool given = false;
};
Lens lens;  // --lens, set once at start

// A normalised point through the lens (OpenCV's plumb_bob model).
void distort(double x, double y, double& xd, double& yd) {
  const double r2 = x * x + y * y;
  const double radial = 1 + r2 * (lens.k1 + r2 * (lens.k2 + r2 * lens.k3));
  xd = x * radial + 2 * lens.p1 * x * y + lens.p2 * (r2 + 2 * x * x);
  yd = y * radial + lens.p1 * (r2 + 2 * y * y) + 2 * lens.p2 * x * y;
}

// The normalised point a distorted one came from, by fixed-point steps.
void undistort(double xd, double yd, double& x, double& y) {
  x = xd, y = yd;
  for (int step = 0; step < 50; ++step) {
    const double r2 = x * x + y * y;
    const double radial = 1 + r2 * (lens.k1 + r2 * (lens.k2 + r2 * lens.k3));
    const double dx = 2 * lens.p1 * x * y + lens.p2 * (r2 + 2 * x * x);
    const double dy = lens.p1 * (r2 + 2 * y * y) + 2 * lens.p2 * x * y;
    x = (xd - dx) / radial;
    y = (yd - dy) / radial;
  }
}

// The undistorted normalised point of every pixel of a grid whose pixel
// (i, j) lies at (scale * i + offset, scale * j + offset) in the frame's
// pixels, made once: the background's half-resolution grid and the frame's
// own.
const cv::Mat& undistortedGrid(int scale, double offset) {
  static cv::Mat grids[3];
  cv::Mat& grid = grids[scale];
  if (grid.empty()) {
    const double f = (frameWidth / 2.0) / std::tan(hfovDegrees * 3.14159265358979323846 / 360.0);
    grid.create(frameHeight / scale, frameWidth / scale, CV_64FC2);
    for (int j = 0; j < grid.rows; ++j) {
      for (int i = 0; i < grid.cols; ++i) {
        cv::Vec2d& p = grid.at<cv::Vec2d>(j, i);
        undistort((scale * i + offset - frameWidth / 2.0) / f, (scale * j + offset - frameHeight / 2.0) / f, p[0], p[1]);
      }
    }
  }
  return grid;
}

struct Settings {
  std::string scenario = "offset";
  std::string drive = "follow";
  int every = 6;
  int hold = 5;
  int hiddenFrames = 5;
  double distance = 0.5;
  double seconds = 4.0;
  bool realtime = false;
  bool followRange = false;  // --follow-range
  std::string csvPath, plotPath, huepilot;
  std::vector<std::string> passOn;
};

struct Pose {
  double x = 0, y = 0, heading = 0;  // metres; radians, counter-clockwise from +x
};

struct Ball {
  double x = 0, y = 0;
  bool hidden = false;
};

struct Vehicle {
  Pose pose;
  double left = 0, right = 0;  // wheel speeds, m/s
  int commandLeft = 0, commandRight = 0;
};

struct PendingCommand {
  double at;
  int left, right;
};

// One CSV row: a frame.
struct Sample {
  double t;
  Pose pose;
  Ball ball;
  double bearing, distance;  // the ball seen from the vehicle: degrees, right positive; metres
  bool inView;
  double lawBearing;         // the ball's centre in the image as the turning law measures it
  int left, right;           // the command in effect
  int sentLeft, sentRight;   // the command huepilot sent for this frame (0 when none)
  bool processed;
};

// --- The scene ---------------------------------------------------------------

// Where the ball is at t.
Ball ballAt(const Settings& s, double t) {
  const double d = s.distance;
  Ball ball;
  const double start = 30 * pi / 180;
  if (s.scenario == "offset" || s.scenario == "hidden") {
    ball.x = 2 * d * std::cos(start);
    ball.y = -2 * d * std::sin(start);
    const double hiddenFrom = 0.5;
    ball.hidden = s.scenario == "hidden" && t >= hiddenFrom - 1e-9 &&
                  t < hiddenFrom + s.hiddenFrames / framesPerSecond - 1e-9;
  } else if (s.scenario == "rolling") {
    const double across = 0.25;  // m/s, to the right
    ball.x = 1.2 * d * std::cos(25 * pi / 180);
    ball.y = 1.2 * d * std::sin(25 * pi / 180) - across * t;
  } else {  // leaving: kicked to the right at 1.1 s, 3 m/s, rolling 1.5 m to a stop
    // 1.1 s lies between two processed frames at huepilot's own pace, so
    // the next one sees the ball on its way out: a ball gone between two
    // looks leaves no side to seek toward, at any pace.
    const double kick = 1.1, speed = 3.0, brake = 3.0;
    const double rolled = t <= kick ? 0 : std::min(t - kick, speed / brake);
    ball.x = d;
    ball.y = -(speed * rolled - 0.5 * brake * rolled * rolled);
  }
  return ball;
}

// The ball from the vehicle: bearing (degrees, right positive) and distance.
void seenFrom(const Pose& pose, const Ball& ball, double& bearing, double& distance) {
  const double dx = ball.x - pose.x, dy = ball.y - pose.y;
  distance = std::hypot(dx, dy);
  double angle = pose.heading - std::atan2(dy, dx);
  while (angle > pi) angle -= 2 * pi;
  while (angle < -pi) angle += 2 * pi;
  bearing = angle * 180 / pi;
}

// The ball's centre in camera coordinates: forward, right, down.
cv::Vec3d ballInCamera(const Pose& pose, const Ball& ball) {
  const double dx = ball.x - pose.x, dy = ball.y - pose.y;
  const double c = std::cos(pose.heading), s = std::sin(pose.heading);
  return cv::Vec3d(dx * c + dy * s, dx * s - dy * c, cameraHeight - ballRadius);
}

// Where the ball's centre falls in the image; false when behind the camera.
bool projectBall(const Pose& pose, const Ball& ball, double& u, double& v) {
  const cv::Vec3d c = ballInCamera(pose, ball);
  if (c[0] <= ballRadius) return false;
  double x = c[1] / c[0], y = c[2] / c[0];
  if (lens.given) distort(c[1] / c[0], c[2] / c[0], x, y);
  u = frameWidth / 2.0 + focalPixels() * x;
  v = frameHeight / 2.0 + focalPixels() * y;
  return true;
}

// The light over the floor: brighter toward a lamp ahead and to the left.
double lighting(double x, double y) { return 0.6 + 0.4 / (1 + ((x - 2) * (x - 2) + (y - 1) * (y - 1)) / 8); }

uint32_t hashCell(int64_t i, int64_t j) {
  uint32_t h = static_cast<uint32_t>(i * 73856093) ^ static_cast<uint32_t>(j * 19349663);
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  return h;
}

// The floor's colour at a world point: 0.3 m tiles of two greys, a grain of
// 2 cm cells, the lighting.
cv::Vec3f floorColour(double x, double y) {
  const int64_t ti = static_cast<int64_t>(std::floor(x / 0.3)), tj = static_cast<int64_t>(std::floor(y / 0.3));
  double grey = ((ti + tj) & 1) ? 150 : 115;
  grey += static_cast<double>(hashCell(static_cast<int64_t>(std::floor(x / 0.02)),
                                       static_cast<int64_t>(std::floor(y / 0.02))) % 25) - 12;
  const double lit = grey * lighting(x, y);
  return cv::Vec3f(static_cast<float>(lit * 0.92), static_cast<float>(lit), static_cast<float>(lit * 1.06));
}

// The floor and the wall, traced at half the resolution and scaled up: the
// texture needs no more, and the ball is traced at full resolution.
void renderBackground(const Pose& pose, cv::Mat& image) {
  const double f = focalPixels();
  const double c = std::cos(pose.heading), s = std::sin(pose.heading);
  cv::Mat half(frameHeight / 2, frameWidth / 2, CV_32FC3);
  for (int v = 0; v < half.rows; ++v) {
    cv::Vec3f* row = half.ptr<cv::Vec3f>(v);
    for (int u = 0; u < half.cols; ++u) {
      double down = (2 * v + 1 - frameHeight / 2.0) / f, right = (2 * u + 1 - frameWidth / 2.0) / f;
      if (lens.given) {
        const cv::Vec2d& p = undistortedGrid(2, 1.0).at<cv::Vec2d>(v, u);
        right = p[0], down = p[1];
      }
      if (down <= 0.004) {  // the wall beyond the floor
        const float wall = static_cast<float>(165 + 30 * down);
        row[u] = cv::Vec3f(wall + 8, wall + 4, wall);
        continue;
      }
      const double along = cameraHeight / down;
      const double side = along * right;
      row[u] = floorColour(pose.x + along * c + side * s, pose.y + along * s - side * c);
    }
  }
  cv::resize(half, image, image.size(), 0, 0, cv::INTER_LINEAR);
}

// The ball as a lit sphere: a ray through each pixel of its box meets it.
void renderBall(const Pose& pose, const Ball& ball, cv::Mat& image) {
  const cv::Vec3d centre = ballInCamera(pose, ball);
  double u0 = 0, v0 = 0;
  if (ball.hidden || !projectBall(pose, ball, u0, v0)) return;
  const double f = focalPixels();
  const double reach = 1.6 * f * ballRadius / std::sqrt(centre.dot(centre) - ballRadius * ballRadius) + 2;
  const int uFrom = std::max(0, static_cast<int>(u0 - reach)), uTo = std::min(frameWidth - 1, static_cast<int>(u0 + reach));
  const int vFrom = std::max(0, static_cast<int>(v0 - reach)), vTo = std::min(frameHeight - 1, static_cast<int>(v0 + reach));
  const cv::Vec3d light = cv::normalize(cv::Vec3d(-0.5, -0.3, -1.0));
  const double lit = lighting(ball.x, ball.y);
  for (int v = vFrom; v <= vTo; ++v) {
    for (int u = uFrom; u <= uTo; ++u) {
      double right = (u + 0.5 - frameWidth / 2.0) / f, down = (v + 0.5 - frameHeight / 2.0) / f;
      if (lens.given) {
        const cv::Vec2d& p = undistortedGrid(1, 0.5).at<cv::Vec2d>(v, u);
        right = p[0], down = p[1];
      }
      const cv::Vec3d ray = cv::normalize(cv::Vec3d(1, right, down));
      const double along = ray.dot(centre);
      const double miss = centre.dot(centre) - along * along;
      if (miss > ballRadius * ballRadius) continue;
      const double hit = along - std::sqrt(ballRadius * ballRadius - miss);
      const cv::Vec3d normal = (ray * hit - centre) * (1 / ballRadius);
      const double shade = (0.55 + 0.45 * std::max(0.0, normal.dot(light))) * lit;
      image.at<cv::Vec3f>(v, u) = ballColour * static_cast<float>(shade);
    }
  }
}

// The sensor's noise: a bank of fields drawn once from a fixed seed, one
// per frame in turn, so lockstep runs repeat.
const cv::Mat& sensorNoise(int number) {
  static std::vector<cv::Mat> bank;
  if (bank.empty()) {
    cv::RNG rng(0x5eed);
    for (int k = 0; k < 16; ++k) {
      bank.emplace_back(frameHeight, frameWidth, CV_32FC3);
      rng.fill(bank.back(), cv::RNG::NORMAL, 0, noiseSigma);
    }
  }
  return bank[static_cast<size_t>(number) % bank.size()];
}

// One camera frame: the scene, then the sensor's noise.
cv::Mat renderFrame(const Pose& pose, const Ball& ball, int number) {
  cv::Mat scene(frameHeight, frameWidth, CV_32FC3);
  renderBackground(pose, scene);
  renderBall(pose, ball, scene);
  scene += sensorNoise(number);
  cv::Mat frame;
  scene.convertTo(frame, CV_8UC3);
  return frame;
}

// --- The vehicle -------------------------------------------------------------

double wheelTarget(int command) {
  const int clipped = std::max(-largestCommand, std::min(largestCommand, command));
  return std::abs(clipped) < stictionCommand ? 0 : clipped * metresPerSecondPerUnit;
}

// Moves the vehicle on to time until, taking each pending command at its time.
void advance(Vehicle& vehicle, std::deque<PendingCommand>& pending, double& now, double until) {
  const double keep = std::exp(-physicsStep / motorLagSeconds);
  while (now < until - 1e-12) {
    const double step = std::min(physicsStep, until - now);
    while (!pending.empty() && pending.front().at <= now + 1e-12) {
      vehicle.commandLeft = pending.front().left;
      vehicle.commandRight = pending.front().right;
      pending.pop_front();
    }
    const double k = step == physicsStep ? keep : std::exp(-step / motorLagSeconds);
    vehicle.left = wheelTarget(vehicle.commandLeft) + (vehicle.left - wheelTarget(vehicle.commandLeft)) * k;
    vehicle.right = wheelTarget(vehicle.commandRight) + (vehicle.right - wheelTarget(vehicle.commandRight)) * k;
    const double speed = (vehicle.left + vehicle.right) / 2;
    const double turn = (vehicle.right - vehicle.left) / trackWidth;
    vehicle.pose.x += speed * std::cos(vehicle.pose.heading) * step;
    vehicle.pose.y += speed * std::sin(vehicle.pose.heading) * step;
    vehicle.pose.heading += turn * step;
    now += step;
  }
}

// --- The line and the child ----------------------------------------------------

struct Line {
  int master = -1;
  std::string path;
  std::string pending;
  std::vector<std::pair<int, int>> commands;  // in arrival order
  int malformed = 0;
};

bool openLine(Line& line) {
  int slave;
  if (openpty(&line.master, &slave, nullptr, nullptr, nullptr) != 0) return false;
  termios raw;
  if (tcgetattr(slave, &raw) != 0) return false;
  cfmakeraw(&raw);
  if (tcsetattr(slave, TCSANOW, &raw) != 0) return false;
  fcntl(line.master, F_SETFL, fcntl(line.master, F_GETFL) | O_NONBLOCK);
  const char* path = ttyname(slave);
  if (path == nullptr) return false;
  line.path = path;
  return true;  // the slave stays open: reads on the master fail without it
}

// Reads what arrived within timeoutMs; each whole "D,l,r\r\n" is a command.
void readLine(Line& line, int timeoutMs) {
  pollfd p = {line.master, POLLIN, 0};
  if (poll(&p, 1, timeoutMs) <= 0) return;
  char chunk[4096];
  const ssize_t n = read(line.master, chunk, sizeof chunk);
  for (ssize_t i = 0; i < n; ++i) {
    line.pending += chunk[i];
    if (chunk[i] != '\n') continue;
    int left, right;
    char end[4] = {0};
    if (sscanf(line.pending.c_str(), "D,%d,%d%3c", &left, &right, end) == 3 && std::string(end) == "\r\n") {
      line.commands.emplace_back(left, right);
    } else {
      ++line.malformed;
    }
    line.pending.clear();
  }
}

std::string defaultHuepilot() {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    self[n] = '\0';
    std::string dir(self);
    dir = dir.substr(0, dir.rfind('/'));
    const std::string beside = dir.substr(0, dir.rfind('/')) + "/huepilot";
    if (access(beside.c_str(), X_OK) == 0) return beside;
  }
  return "huepilot";
}

std::string formatNumber(double value) {
  char text[32];
  snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// The camera as a camera_info file: the lens, and the focal length and
// centre in OpenCV's pixel coordinates (pixel i's centre at i, where this
// simulator's rays run through i + 0.5).
bool writeCalibration(const std::string& path) {
  FILE* file = fopen(path.c_str(), "w");
  if (file == nullptr) return false;
  const double f = focalPixels(), cx = frameWidth / 2.0 - 0.5, cy = frameHeight / 2.0 - 0.5;
  fprintf(file,
          "image_width: %d\nimage_height: %d\ncamera_name: vehicle-sim\n"
          "camera_matrix:\n  rows: 3\n  cols: 3\n  data: [%.10g, 0, %.10g, 0, %.10g, %.10g, 0, 0, 1]\n"
          "distortion_model: plumb_bob\n"
          "distortion_coefficients:\n  rows: 1\n  cols: 5\n  data: [%.10g, %.10g, %.10g, %.10g, %.10g]\n",
          frameWidth, frameHeight, f, cx, f, cy, lens.k1, lens.k2, lens.p1, lens.p2, lens.k3);
  return fclose(file) == 0;
}

// huepilot's arguments: the pipeline on the FIFO, the line, the drive and
// the ball's window.
std::vector<std::string> huepilotArguments(const Settings& s, const std::string& fifo, const std::string& serial,
                                           const std::string& calibration) {
  std::vector<std::string> args = {s.huepilot};
  args.push_back("--camera");
  args.push_back("filesrc location=" + fifo + " ! rawvideoparse width=640 height=480 format=bgr framerate=30/1 ! "
                 "videoconvert ! appsink sync=false");
  args.insert(args.end(), {"--serial", serial, "--drive", s.drive, "--every", std::to_string(s.every)});
  if (s.hold > 0) args.insert(args.end(), {"--hold", std::to_string(s.hold)});
  if (s.drive == "follow" && s.followRange) {
    args.insert(args.end(), {"--calibration", calibration, "--target-size", formatNumber(2 * ballRadius),
                             "--follow-distance", formatNumber(s.distance)});
  } else if (s.drive == "follow") {
    // The ball's box at the distance to keep as huepilot measures it: its
    // width in the image and the 4 pixels the mask's 9x9 smoothing adds on
    // each side.
    const double width = 2 * focalPixels() * std::tan(std::asin(ballRadius / s.distance)) + 8;
    args.insert(args.end(), {"--follow-width", formatNumber(width)});
  }
  args.insert(args.end(), s.passOn.begin(), s.passOn.end());
  args.insert(args.end(), std::begin(ballWindow), std::end(ballWindow));
  args.push_back("0");
  return args;
}

// huepilot as the simulator's child, and how it ended once it has.
struct Child {
  pid_t pid = -1;
  bool ended = false;
  int status = 0;
};

// True once the child has ended; its status is kept.
bool childEnded(Child& child) {
  if (!child.ended && waitpid(child.pid, &child.status, WNOHANG) == child.pid) child.ended = true;
  return child.ended;
}

// Ends the child if it still runs, and waits for it.
void endChild(Child& child) {
  if (childEnded(child)) return;
  kill(child.pid, SIGTERM);
  waitpid(child.pid, &child.status, 0);
  child.ended = true;
}

pid_t startHuepilot(const std::vector<std::string>& args) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  dup2(2, 1);  // its report joins the simulator's standard error
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  fprintf(stderr, "vehicle-sim: cannot run %s: %s\n", argv[0], strerror(errno));
  _exit(127);
}

// Opens the FIFO for writing once huepilot's pipeline opened it for reading;
// -1 when huepilot ended first or took longer than 20 s.
int openFifoWriter(const std::string& fifo, Child& child) {
  for (int tries = 0; tries < 2000; ++tries) {
    const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      return fd;
    }
    if (childEnded(child)) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

bool writeFrame(int fd, const cv::Mat& frame) {
  const size_t size = frame.total() * frame.elemSize();
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, frame.data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// --- The run -----------------------------------------------------------------

struct RunResult {
  std::vector<Sample> samples;
  int timeouts = 0;
  int malformed = 0;
  bool endedEarly = false;
};

Sample sampleAt(const Settings& s, double t, const Vehicle& vehicle, const Ball& ball) {
  Sample sample{};
  sample.t = t;
  sample.pose = vehicle.pose;
  sample.ball = ball;
  seenFrom(vehicle.pose, ball, sample.bearing, sample.distance);
  double u = 0, v = 0;
  sample.inView = projectBall(vehicle.pose, ball, u, v) && u >= 0 && u < frameWidth;
  double law = sample.inView ? std::atan2(v - frameHeight / 2.0, u - frameWidth / 2.0) * 180 / pi : NAN;
  if (law < 0) law += 360;
  sample.lawBearing = law;
  sample.left = vehicle.commandLeft;
  sample.right = vehicle.commandRight;
  (void)s;
  return sample;
}

// Waits for command number count (from 1); false after the lockstep's wait.
bool awaitCommand(Line& line, size_t count, Child& child) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (line.commands.size() < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (childEnded(child)) return false;
    readLine(line, 20);
  }
  return true;
}

RunResult run(const Settings& s, int fifo, Line& line, Child& child) {
  RunResult result;
  Vehicle vehicle;
  std::deque<PendingCommand> pending;
  double now = 0;
  const int frames = static_cast<int>(std::lround(s.seconds * framesPerSecond));
  const auto wallStart = std::chrono::steady_clock::now();
  size_t taken = 0;  // commands handed to the vehicle
  for (int number = 1; number <= frames; ++number) {
    const double t = (number - 1) / framesPerSecond;
    if (s.realtime) {
      // Commands are taken as they arrive until the frame is due.
      for (;;) {
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        if (wall >= t) break;
        readLine(line, std::max(1, static_cast<int>((t - wall) * 1000)));
        const double arrived = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        for (; taken < line.commands.size(); ++taken) {
          pending.push_back({arrived + commandDelaySeconds, line.commands[taken].first, line.commands[taken].second});
        }
      }
    }
    advance(vehicle, pending, now, t);
    const Ball ball = ballAt(s, t);
    Sample sample = sampleAt(s, t, vehicle, ball);
    if (!writeFrame(fifo, renderFrame(vehicle.pose, ball, number))) {
      result.endedEarly = true;
      break;
    }
    sample.processed = number > 1 && (number - 1) % s.every == 0;
    if (!s.realtime && sample.processed) {
      const size_t due = static_cast<size_t>((number - 1) / s.every);
      if (!awaitCommand(line, due, child)) {
        ++result.timeouts;
      }
      for (; taken < line.commands.size(); ++taken) {
        pending.push_back({t + commandDelaySeconds, line.commands[taken].first, line.commands[taken].second});
        sample.sentLeft = line.commands[taken].first;
        sample.sentRight = line.commands[taken].second;
      }
    }
    result.samples.push_back(sample);
  }
  result.malformed = line.malformed;
  return result;
}

// --- What the run shows --------------------------------------------------------

struct Measures {
  double settle = NAN;        // from then on within 2 degrees and 5 % of the distance
  double closest = NAN;       // the least distance, as a share of the distance to keep
  double overshoot = 0;       // how far within the distance to keep it came, as a share
  double finalBearing = NAN, finalDistance = NAN, finalLawBearing = NAN;
  double moved = 0;           // the farthest the vehicle went from its start, metres
  double longestOutOfView = 0;  // seconds, after first sight
  bool inViewAtEnd = false;
  int stopsWhileHidden = 0;   // stop commands sent for frames without the ball
};

Measures measure(const Settings& s, const std::vector<Sample>& samples) {
  Measures m;
  if (samples.empty()) return m;
  double closest = INFINITY, outSince = -1;
  for (const Sample& sample : samples) {
    closest = std::min(closest, sample.distance / s.distance);
    m.moved = std::max(m.moved, std::hypot(sample.pose.x, sample.pose.y));
    const bool within = std::fabs(sample.bearing) <= 2 && std::fabs(sample.distance / s.distance - 1) <= 0.05;
    if (!within) m.settle = NAN;
    else if (std::isnan(m.settle)) m.settle = sample.t;
    if (!sample.inView && outSince < 0) outSince = sample.t;
    if (sample.inView && outSince >= 0) outSince = -1;
    if (outSince >= 0) m.longestOutOfView = std::max(m.longestOutOfView, sample.t - outSince + 1 / framesPerSecond);
    if (sample.ball.hidden && sample.processed && sample.sentLeft == 0 && sample.sentRight == 0) ++m.stopsWhileHidden;
  }
  m.closest = closest;
  m.overshoot = std::max(0.0, 1 - closest);
  const Sample& last = samples.back();
  m.finalBearing = last.bearing;
  m.finalDistance = last.distance / s.distance;
  m.finalLawBearing = last.lawBearing;
  m.inViewAtEnd = last.inView;
  return m;
}

void writeCsv(const std::string& path, const std::vector<Sample>& samples) {
  std::ofstream out(path);
  out << "time,x,y,heading_deg,ball_x,ball_y,ball_hidden,bearing_deg,distance_m,in_view,law_bearing_deg,"
         "left,right,processed,sent_left,sent_right\n";
  char row[320];
  for (const Sample& p : samples) {
    snprintf(row, sizeof row, "%.4f,%.4f,%.4f,%.3f,%.4f,%.4f,%d,%.3f,%.4f,%d,%.3f,%d,%d,%d,%d,%d\n", p.t, p.pose.x,
             p.pose.y, p.pose.heading * 180 / pi, p.ball.x, p.ball.y, p.ball.hidden ? 1 : 0, p.bearing, p.distance,
             p.inView ? 1 : 0, p.lawBearing, p.left, p.right, p.processed ? 1 : 0, p.sentLeft, p.sentRight);
    out << row;
  }
}

// --- The plot ------------------------------------------------------------------

const cv::Scalar ink(40, 40, 40), grid(215, 215, 215), vehicleInk(200, 90, 30), ballInk(30, 150, 60),
    bandInk(235, 225, 200);

// A panel's mapping from values to pixels.
struct Axes {
  cv::Rect box;
  double x0, x1, y0, y1;
  cv::Point at(double x, double y) const {
    return cv::Point(box.x + static_cast<int>((x - x0) / (x1 - x0) * box.width),
                     box.y + box.height - static_cast<int>((y - y0) / (y1 - y0) * box.height));
  }
};

void frameAxes(cv::Mat& image, const Axes& axes, const std::string& title) {
  cv::rectangle(image, axes.box, ink, 1);
  cv::putText(image, title, cv::Point(axes.box.x, axes.box.y - 8), cv::FONT_HERSHEY_SIMPLEX, 0.5, ink, 1, cv::LINE_AA);
}

void label(cv::Mat& image, const std::string& text, cv::Point at) {
  cv::putText(image, text, at, cv::FONT_HERSHEY_SIMPLEX, 0.4, ink, 1, cv::LINE_AA);
}

// A metre's text for a tick: "1.5".
std::string metres(double value) {
  char text[16];
  snprintf(text, sizeof text, "%.1f", std::fabs(value) < 1e-9 ? 0.0 : value);
  return text;
}

// Grid lines every half metre, labelled in metres below and left of the
// panel (across: metres to the right of the start; up: ahead of it).
void metreGrid(cv::Mat& image, const Axes& axes) {
  const cv::Rect& box = axes.box;
  for (double g = std::ceil(axes.x0 * 2) / 2; g <= axes.x1; g += 0.5) {
    cv::line(image, axes.at(g, axes.y0), axes.at(g, axes.y1), grid);
    label(image, metres(g), cv::Point(axes.at(g, axes.y0).x - 10, box.y + box.height + 14));
  }
  for (double g = std::ceil(axes.y0 * 2) / 2; g <= axes.y1; g += 0.5) {
    cv::line(image, axes.at(axes.x0, g), axes.at(axes.x1, g), grid);
    label(image, metres(g), cv::Point(box.x - 30, axes.at(axes.x0, g).y + 4));
  }
}

// The path from above, x up and y to the left as the vehicle first faces.
void plotPath(cv::Mat& image, const Settings& s, const std::vector<Sample>& samples, cv::Rect box) {
  double lo = -0.3, hi = 0.3, top = 0.3, bottom = -0.3;
  for (const Sample& p : samples) {
    lo = std::min({lo, -p.pose.y, -p.ball.y});
    hi = std::max({hi, -p.pose.y, -p.ball.y});
    bottom = std::min({bottom, p.pose.x, p.ball.x});
    top = std::max({top, p.pose.x, p.ball.x});
  }
  // The circle of the distance to keep around the ball's last place lies
  // wholly inside the panel.
  const Sample& last = samples.back();
  lo = std::min(lo, -last.ball.y - s.distance);
  hi = std::max(hi, -last.ball.y + s.distance);
  bottom = std::min(bottom, last.ball.x - s.distance);
  top = std::max(top, last.ball.x + s.distance);
  const double span = std::max(hi - lo, top - bottom) + 0.3;
  const double cx = (lo + hi) / 2, cy = (bottom + top) / 2;
  const Axes axes{box, cx - span / 2, cx + span / 2, cy - span / 2, cy + span / 2};
  frameAxes(image, axes, "path from above (m), " + s.scenario + ", --drive " + s.drive);
  metreGrid(image, axes);
  cv::circle(image, axes.at(-last.ball.y, last.ball.x),
             static_cast<int>(s.distance / span * box.width), bandInk, 1, cv::LINE_AA);
  for (size_t i = 1; i < samples.size(); ++i) {
    cv::line(image, axes.at(-samples[i - 1].ball.y, samples[i - 1].ball.x), axes.at(-samples[i].ball.y, samples[i].ball.x),
             ballInk, 2, cv::LINE_AA);
    cv::line(image, axes.at(-samples[i - 1].pose.y, samples[i - 1].pose.x), axes.at(-samples[i].pose.y, samples[i].pose.x),
             vehicleInk, 2, cv::LINE_AA);
  }
  for (size_t i = 0; i < samples.size(); i += 15) {  // the heading every half second
    const Pose& p = samples[i].pose;
    const double len = span * 0.04;
    cv::arrowedLine(image, axes.at(-p.y, p.x), axes.at(-(p.y + len * std::sin(p.heading)), p.x + len * std::cos(p.heading)),
                    vehicleInk, 1, cv::LINE_AA, 0, 0.4);
  }
  cv::circle(image, axes.at(-last.ball.y, last.ball.x),
             std::max(3, static_cast<int>(ballRadius / span * box.width)), ballInk, cv::FILLED, cv::LINE_AA);
  label(image, "vehicle (arrows: heading every 0.5 s)", cv::Point(box.x + 8, box.y + 16));
  label(image, "ball; circle: the distance to keep", cv::Point(box.x + 8, box.y + 32));
}

// The time spans, [from, to) in seconds, of the runs of samples for which
// marked holds: a sample covers its frame, to the next one's time.
std::vector<std::pair<double, double>> spansWhere(const std::vector<Sample>& samples, bool (*marked)(const Sample&)) {
  std::vector<std::pair<double, double>> spans;
  const double frame = 1 / framesPerSecond;
  for (size_t i = 0; i < samples.size(); ++i) {
    if (!marked(samples[i])) continue;
    if (i > 0 && marked(samples[i - 1])) {
      spans.back().second = samples[i].t + frame;
    } else {
      spans.emplace_back(samples[i].t, samples[i].t + frame);
    }
  }
  return spans;
}

bool outOfView(const Sample& p) { return !p.inView; }
bool ballHidden(const Sample& p) { return p.ball.hidden; }

const cv::Scalar outOfViewInk(225, 225, 250), hiddenInk(200, 200, 200);

// The frames out of view shaded behind the curve, those with the ball
// hidden darker.
void shadeSpans(cv::Mat& image, const Axes& axes, const std::vector<Sample>& samples) {
  for (const auto& span : spansWhere(samples, outOfView))
    cv::rectangle(image, cv::Rect(axes.at(span.first, axes.y1), axes.at(span.second, axes.y0)), outOfViewInk, cv::FILLED);
  for (const auto& span : spansWhere(samples, ballHidden))
    cv::rectangle(image, cv::Rect(axes.at(span.first, axes.y1), axes.at(span.second, axes.y0)), hiddenInk, cv::FILLED);
}

// One quantity over time, with the band of the target around goal.
void plotSeries(cv::Mat& image, const std::vector<Sample>& samples, cv::Rect box, const std::string& title,
                double (*value)(const Sample&), double goal, double band, double y0, double y1) {
  const Axes axes{box, 0, samples.back().t + 1 / framesPerSecond, y0, y1};
  shadeSpans(image, axes, samples);
  cv::rectangle(image, cv::Rect(axes.at(0, goal + band), axes.at(axes.x1, goal - band)), bandInk, cv::FILLED);
  frameAxes(image, axes, title);
  for (double t = 0; t <= axes.x1; t += 1) {
    cv::line(image, axes.at(t, y0), axes.at(t, y1), grid);
    label(image, formatNumber(t).substr(0, formatNumber(t).size() - 2) + " s", axes.at(t, y0) + cv::Point(-6, 14));
  }
  label(image, formatNumber(y1), cv::Point(box.x - 40, box.y + 10));
  label(image, formatNumber(y0), cv::Point(box.x - 40, box.y + box.height));
  cv::line(image, axes.at(0, goal), axes.at(axes.x1, goal), ink, 1);
  for (size_t i = 1; i < samples.size(); ++i) {
    const double a = std::max(y0, std::min(y1, value(samples[i - 1]))), b = std::max(y0, std::min(y1, value(samples[i])));
    const cv::Scalar colour = samples[i].inView ? vehicleInk : cv::Scalar(0, 0, 220);
    cv::line(image, axes.at(samples[i - 1].t, a), axes.at(samples[i].t, b), colour, 2, cv::LINE_AA);
  }
}

// What the series' marks mean, in one row under them.
void legend(cv::Mat& image, cv::Point at) {
  const cv::Size swatch(14, 10);
  cv::rectangle(image, cv::Rect(at + cv::Point(0, -9), swatch), outOfViewInk, cv::FILLED);
  label(image, "ball out of view", at + cv::Point(20, 0));
  cv::rectangle(image, cv::Rect(at + cv::Point(140, -9), swatch), hiddenInk, cv::FILLED);
  label(image, "ball hidden", at + cv::Point(160, 0));
  cv::rectangle(image, cv::Rect(at + cv::Point(260, -9), swatch), bandInk, cv::FILLED);
  label(image, "target band", at + cv::Point(280, 0));
}

double bearingOf(const Sample& p) { return p.bearing; }
double distanceOf(const Sample& p) { return p.distance; }

void writePlot(const std::string& path, const Settings& s, const std::vector<Sample>& samples) {
  cv::Mat image(540, 1000, CV_8UC3, cv::Scalar(255, 255, 255));
  if (!samples.empty()) {
    plotPath(image, s, samples, cv::Rect(45, 40, 430, 430));
    double widest = 40, farthest = 2.4 * s.distance;
    for (const Sample& p : samples) {
      widest = std::max(widest, std::ceil(std::fabs(p.bearing) / 10) * 10);
      farthest = std::max(farthest, std::ceil(p.distance * 5) / 5 + 0.2);
    }
    plotSeries(image, samples, cv::Rect(560, 40, 410, 180), "bearing of the ball (deg; band +-2; red: out of view)",
               bearingOf, 0, 2, -widest, widest);
    plotSeries(image, samples, cv::Rect(560, 290, 410, 180), "distance to the ball (m; band +-5 %)", distanceOf,
               s.distance, 0.05 * s.distance, 0, farthest);
    legend(image, cv::Point(560, 512));
  }
  cv::imwrite(path, image, {cv::IMWRITE_PNG_COMPRESSION, 9});
}

// --- The command line ------------------------------------------------------------

int usageError(const std::string& problem) {
  fprintf(stderr, "vehicle-sim: %s (see vehicle-sim --help)\n", problem.c_str());
  return 2;
}

bool readNumber(const char* text, double low, double high, double& value) {
  char* end;
  errno = 0;
  value = strtod(text, &end);
  return errno == 0 && end != text && *end == '\0' && value >= low && value <= high;
}

// Fills s from argv; an empty string, or the problem.
std::string parse(int argc, char** argv, Settings& s, bool& help) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      help = true;
      return "";
    }
    if (arg == "--") {
      s.passOn.assign(argv + i + 1, argv + argc);
      break;
    }
    if (arg == "--realtime" || arg == "--follow-range") {
      (arg == "--realtime" ? s.realtime : s.followRange) = true;
      continue;
    }
    if (i + 1 >= argc) return arg + " needs a value";
    const char* value = argv[++i];
    double number = 0;
    if (arg == "--scenario") {
      s.scenario = value;
      if (s.scenario != "offset" && s.scenario != "rolling" && s.scenario != "hidden" && s.scenario != "leaving")
        return "--scenario: not offset, rolling, hidden or leaving: \"" + s.scenario + "\"";
    } else if (arg == "--drive") {
      s.drive = value;
      if (s.drive != "turn" && s.drive != "follow") return "--drive: not turn or follow: \"" + s.drive + "\"";
    } else if (arg == "--every" || arg == "--hold" || arg == "--hidden-frames") {
      const double high = arg == "--every" ? 1000 : (arg == "--hold" ? 1000000 : 30);
      const double low = arg == "--hold" ? 0 : 1;
      if (!readNumber(value, low, high, number) || number != std::floor(number))
        return arg + ": not a whole number from " + formatNumber(low) + " to " + formatNumber(high) + ": \"" + value + "\"";
      (arg == "--every" ? s.every : (arg == "--hold" ? s.hold : s.hiddenFrames)) = static_cast<int>(number);
    } else if (arg == "--distance" || arg == "--seconds") {
      if (!readNumber(value, arg == "--distance" ? 0.3 : 0.1, arg == "--distance" ? 3 : 600, number))
        return arg + ": out of range: \"" + std::string(value) + "\"";
      (arg == "--distance" ? s.distance : s.seconds) = number;
    } else if (arg == "--lens") {
      double k[5];
      char tail = 0;
      if (sscanf(value, "%lf,%lf,%lf,%lf,%lf%c", &k[0], &k[1], &k[2], &k[3], &k[4], &tail) != 5 ||
          std::any_of(std::begin(k), std::end(k), [](double c) { return !(std::fabs(c) <= 1); }))
        return "--lens: not K1,K2,P1,P2,K3, each from -1 to 1: \"" + std::string(value) + "\"";
      lens = Lens{k[0], k[1], k[2], k[3], k[4], true};
    } else if (arg == "--csv") {
      s.csvPath = value;
    } else if (arg == "--plot") {
      s.plotPath = value;
    } else if (arg == "--huepilot") {
      s.huepilot = value;
    } else {
      return "unknown argument \"" + arg + "\"";
    }
  }
  return "";
}

void printSummary(const Settings& s, const Measures& m, const RunResult& r) {
  printf("scenario=%s drive=%s settle_s=%.3f closest=%.3f overshoot=%.3f final_bearing_deg=%.2f final_distance=%.3f "
         "final_law_bearing_deg=%.2f moved_m=%.4f longest_out_of_view_s=%.3f in_view_at_end=%d stops_while_hidden=%d "
         "timeouts=%d malformed=%d\n",
         s.scenario.c_str(), s.drive.c_str(), m.settle, m.closest, m.overshoot, m.finalBearing, m.finalDistance,
         m.finalLawBearing, m.moved, m.longestOutOfView, m.inViewAtEnd ? 1 : 0, m.stopsWhileHidden, r.timeouts,
         r.malformed);
  fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  Settings s;
  bool help = false;
  const std::string problem = parse(argc, argv, s, help);
  if (help) {
    fputs(kUsage, stdout);
    return 0;
  }
  if (!problem.empty()) return usageError(problem);
  if (s.followRange && s.drive != "follow") return usageError("--follow-range needs --drive follow");
  const std::string stem = s.scenario + "-" + s.drive;
  if (s.csvPath.empty()) s.csvPath = stem + ".csv";
  if (s.plotPath.empty()) s.plotPath = stem + ".png";
  if (s.huepilot.empty()) s.huepilot = defaultHuepilot();
  signal(SIGPIPE, SIG_IGN);  // a huepilot that ended is seen as a failed write

  char dirTemplate[] = "/tmp/vehicle-sim.XXXXXX";
  if (mkdtemp(dirTemplate) == nullptr) {
    perror("vehicle-sim: mkdtemp");
    return 3;
  }
  const std::string dir = dirTemplate, fifo = dir + "/camera.fifo";
  Line line;
  if (mkfifo(fifo.c_str(), 0600) != 0 || !openLine(line)) {
    perror("vehicle-sim: the FIFO or the pseudo-terminal");
    rmdir(dir.c_str());
    return 3;
  }
  const std::string calibration = dir + "/camera.yaml";
  if (s.followRange && !writeCalibration(calibration)) {
    perror("vehicle-sim: the camera's calibration");
    unlink(fifo.c_str());
    rmdir(dir.c_str());
    return 3;
  }
  Child child;
  child.pid = startHuepilot(huepilotArguments(s, fifo, line.path, calibration));
  const int writer = openFifoWriter(fifo, child);
  RunResult result;
  if (writer >= 0) {
    result = run(s, writer, line, child);
    close(writer);
  }
  unlink(fifo.c_str());
  unlink(calibration.c_str());
  rmdir(dir.c_str());
  endChild(child);
  if (writer < 0 || result.endedEarly) {
    const int status = child.status;
    fprintf(stderr, "vehicle-sim: huepilot ended early (%s %d)\n", WIFEXITED(status) ? "status" : "signal",
            WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
    return 1;
  }
  writeCsv(s.csvPath, result.samples);
  writePlot(s.plotPath, s, result.samples);
  printSummary(s, measure(s, result.samples), result);
  return 0;
}

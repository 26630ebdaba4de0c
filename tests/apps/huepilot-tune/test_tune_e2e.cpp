// The built huepilot-tune run as a user runs it, on the test picture saved as
// PNG: pixel colours, suggested windows measured against the picture's own
// discs, the command beside the one huepilot sends, the overlay's marks, and
// the errors.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "support/test_app_support.h"
#include "support/tuning_picture.h"

namespace {

const char usage[] =
    "usage: huepilot-tune [--camera SOURCE] [--frame N] [--at X,Y]... [--rect X,Y,W,H] "
    "[--window hMin hMax sMin sMax vMin vMax] [--hue-wrap] [--min-area N] [--max-area N] [--ref X,Y|center] "
    "[--region X,Y,W,H] [--out PREFIX] [--serve [ADDRESS:]PORT] [--signature WINDOW] [--calibrate PICTURES] "
    "[--board COLSxROWS] [--square METRES] [PICTURE]";
const char tryHelp[] = "Try 'huepilot-tune --help' for more information.";

// The picture, saved once for all the tests of the file.
class TuneTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new TempDir();
    picture = new TuningPicture(makeTuningPicture());
    path = dir->file("picture.png");
    ASSERT_TRUE(cv::imwrite(path, picture->bgr));
    hsv = new cv::Mat();
    cv::cvtColor(picture->bgr, *hsv, cv::COLOR_BGR2HSV);
  }
  static void TearDownTestSuite() {
    delete hsv;
    delete picture;
    delete dir;
  }
  static const Disc& disc(const std::string& name) {
    for (const Disc& d : picture->discs) {
      if (d.name == name) return d;
    }
    throw std::runtime_error("no disc " + name);
  }

  static TempDir* dir;
  static TuningPicture* picture;
  static cv::Mat* hsv;
  static std::string path;
};

TempDir* TuneTest::dir = nullptr;
TuningPicture* TuneTest::picture = nullptr;
cv::Mat* TuneTest::hsv = nullptr;
std::string TuneTest::path;

std::vector<int> numbersIn(const std::string& text) {
  std::vector<int> numbers;
  std::string token;
  for (char c : text + " ") {
    if ((c >= '0' && c <= '9') || (c == '-' && token.empty())) {
      token += c;
    } else {
      if (!token.empty() && token != "-") numbers.push_back(std::stoi(token));
      token.clear();
    }
  }
  return numbers;
}

// The line starting with prefix, or "" when there is none.
std::string lineStarting(const std::string& text, const std::string& prefix) {
  for (const std::string& line : lines(text)) {
    if (line.rfind(prefix, 0) == 0) return line;
  }
  return "";
}

// What a window selects of the picture, by OpenCV's own range test; a window
// with hMin > hMax is taken as two hue ranges, hue >= hMin or hue <= hMax.
cv::Mat selected(const cv::Mat& hsv, const std::vector<int>& w) {
  cv::Mat mask;
  if (w[0] <= w[1]) {
    cv::inRange(hsv, cv::Scalar(w[0], w[2], w[4]), cv::Scalar(w[1], w[3], w[5]), mask);
  } else {
    cv::Mat upper;
    cv::inRange(hsv, cv::Scalar(w[0], w[2], w[4]), cv::Scalar(179, w[3], w[5]), upper);
    cv::inRange(hsv, cv::Scalar(0, w[2], w[4]), cv::Scalar(w[1], w[3], w[5]), mask);
    mask |= upper;
  }
  return mask;
}

struct Coverage {
  double target;  // share of the target's pixels selected
  double rest;    // share of the other pixels selected
};

Coverage coverage(const cv::Mat& selection, const cv::Mat& target) {
  const double targetPixels = cv::countNonZero(target);
  const double restPixels = static_cast<double>(target.total()) - targetPixels;
  Coverage c;
  c.target = cv::countNonZero(selection & target) / targetPixels;
  c.rest = cv::countNonZero(selection & ~target) / restPixels;
  return c;
}

// Checks that a window (the first six numbers of a command) selects at least
// 95 % of the target's pixels and at most 1 % of the pixels outside
// `region`, the target itself unless given, and prints the figures.
void expectWindowCovers(const std::string& what, const cv::Mat& hsv, const std::vector<int>& window,
                        const cv::Mat& target, const cv::Mat& region = cv::Mat()) {
  const cv::Mat selection = selected(hsv, window);
  const double covered = coverage(selection, target).target;
  const double rest = coverage(selection, region.empty() ? target : region).rest;
  std::printf("%s: window %d %d %d %d %d %d selects %.2f %% of the target, %.3f %% of the rest\n", what.c_str(),
              window[0], window[1], window[2], window[3], window[4], window[5], 100 * covered, 100 * rest);
  EXPECT_GE(covered, 0.95);
  EXPECT_LE(rest, 0.01);
}

// The rectangles a user draws on a disc: the square inside it, and a loose
// box around it that takes in background at the corners.
cv::Rect insideSquare(const Disc& d) {
  const int half = static_cast<int>(d.radius / std::sqrt(2.0));
  return cv::Rect(d.centre.x - half, d.centre.y - half, 2 * half, 2 * half);
}
cv::Rect looseBox(const Disc& d) {
  const int half = d.radius + 4;
  return cv::Rect(d.centre.x - half, d.centre.y - half, 2 * half + 1, 2 * half + 1);
}

std::string rectArgument(const cv::Rect& r) {
  return std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) + "," +
         std::to_string(r.height);
}

TEST_F(TuneTest, PictureHoldsItsColours) {
  // The fixture itself: each disc's hue where it was drawn, the red disc on
  // both sides of 0/180 with more pixels below 180, and the brown surface of
  // the orange disc's hue at lower saturation.
  for (const Disc& d : picture->discs) {
    const cv::Vec3b centre = hsv->at<cv::Vec3b>(d.centre);
    const int distance = std::abs(centre[0] - d.hsv[0]);
    EXPECT_LE(std::min(distance, 180 - distance), 3) << d.name;
  }
  const cv::Mat red = discMask(picture->bgr.size(), disc("red"));
  int high = 0, low = 0;
  for (int y = 0; y < red.rows; ++y) {
    for (int x = 0; x < red.cols; ++x) {
      if (!red.at<uchar>(y, x)) continue;
      (hsv->at<cv::Vec3b>(y, x)[0] >= 90 ? high : low) += 1;
    }
  }
  EXPECT_GT(low, 0);
  EXPECT_GT(high, low + low / 2);
  const cv::Vec3b brown = hsv->at<cv::Vec3b>(picture->brownSurface.y + 60, picture->brownSurface.x + 130);
  EXPECT_NEAR(brown[0], 15, 2);
  EXPECT_LT(brown[1], 180);  // the orange disc: 235
}

TEST_F(TuneTest, AtPrintsTheColourOpenCvConvertsTo) {
  const std::vector<cv::Point> points = {disc("orange").centre, disc("red").centre, disc("blue").centre,
                                         cv::Point(0, 0), cv::Point(639, 479), cv::Point(150, 400)};
  std::vector<std::string> args = {path};
  for (const cv::Point& p : points) {
    args.push_back("--at");
    args.push_back(std::to_string(p.x) + "," + std::to_string(p.y));
  }
  const RunResult run = runTune(args);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> out = lines(run.out);
  ASSERT_EQ(out.size(), points.size() + 1) << run.out;
  EXPECT_EQ(out[0], "picture: '" + path + "', 640x480");
  for (std::size_t i = 0; i < points.size(); ++i) {
    const cv::Vec3b bgr = picture->bgr.at<cv::Vec3b>(points[i]);
    const cv::Vec3b hsvPixel = hsv->at<cv::Vec3b>(points[i]);
    std::ostringstream expected;
    expected << "at " << points[i].x << "," << points[i].y << ": BGR " << int(bgr[0]) << " " << int(bgr[1]) << " "
             << int(bgr[2]) << ", HSV " << int(hsvPixel[0]) << " " << int(hsvPixel[1]) << " " << int(hsvPixel[2]);
    EXPECT_EQ(out[i + 1], expected.str());
  }
}

TEST_F(TuneTest, RectSuggestsAWindowThatSelectsTheDiscAlone) {
  for (const std::string name : {"orange", "green", "blue"}) {
    const Disc& d = disc(name);
    const cv::Mat target = discMask(picture->bgr.size(), d);
    for (const cv::Rect& rect : {insideSquare(d), looseBox(d)}) {
      SCOPED_TRACE(name + " " + rectArgument(rect));
      const RunResult run = runTune({path, "--rect", rectArgument(rect)});
      ASSERT_EQ(run.status, 0) << run.err;
      const std::vector<std::string> out = lines(run.out);
      ASSERT_EQ(out.back().rfind("huepilot ", 0), 0u) << run.out;
      const std::vector<int> command = numbersIn(out.back());
      ASSERT_EQ(command.size(), 7u);
      EXPECT_EQ(command[6], 0);
      EXPECT_LE(command[0], command[1]);
      expectWindowCovers(name + " disc, --rect " + rectArgument(rect), *hsv, command, target);
    }
  }
}

TEST_F(TuneTest, RectInsideALargeSurfaceLeavesMarginsBeyondItsColours) {
  // A rectangle in the middle of the brown surface: the surface around it
  // is the same target, so the window grows past the rectangle's own hues
  // on both sides and selects the whole surface, and still not the orange
  // disc of the same hue and higher saturation.
  const cv::Rect& surface = picture->brownSurface;
  const cv::Rect rect(surface.x + 40, surface.y + 20, surface.width - 80, surface.height - 40);
  cv::Mat target(picture->bgr.size(), CV_8UC1, cv::Scalar(0));
  target(surface).setTo(255);
  int lowest = 255, highest = 0;
  for (int y = rect.y; y < rect.y + rect.height; ++y) {
    for (int x = rect.x; x < rect.x + rect.width; ++x) {
      lowest = std::min<int>(lowest, hsv->at<cv::Vec3b>(y, x)[0]);
      highest = std::max<int>(highest, hsv->at<cv::Vec3b>(y, x)[0]);
    }
  }
  ASSERT_LT(highest - lowest, 30);  // no hue across 0/180 here
  const RunResult run = runTune({path, "--rect", rectArgument(rect)});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<int> command = numbersIn(lines(run.out).back());
  ASSERT_EQ(command.size(), 7u) << run.out;
  EXPECT_LT(command[0], lowest);
  EXPECT_GT(command[1], highest);
  expectWindowCovers("brown surface, --rect " + rectArgument(rect), *hsv, command, target);
  EXPECT_EQ(selected(*hsv, command).at<uchar>(disc("orange").centre), 0);
}

TEST_F(TuneTest, RectOnRedAcrossZeroTakesTheLargerSideAndSuggestsTheWrappedWindowSecond) {
  const Disc& d = disc("red");
  const cv::Mat target = discMask(picture->bgr.size(), d);
  // The larger side, below 180, as the fixture test checks.
  cv::Mat highSide;
  cv::inRange(*hsv, cv::Scalar(90, 0, 0), cv::Scalar(179, 255, 255), highSide);
  const cv::Mat targetHigh = target & highSide;
  for (const cv::Rect& rect : {insideSquare(d), looseBox(d)}) {
    SCOPED_TRACE(rectArgument(rect));
    const RunResult run = runTune({path, "--rect", rectArgument(rect)});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(lineStarting(run.out, "  hue ").find("(across 0/180)"), std::string::npos) << run.out;
    const std::vector<int> command = numbersIn(lines(run.out).back());
    ASSERT_EQ(command.size(), 7u) << run.out;
    EXPECT_GE(command[0], 90);
    EXPECT_GE(command[1], 179);
    expectWindowCovers("red disc's larger side, --rect " + rectArgument(rect), *hsv, command, targetHigh, target);

    // The wrapped window, the second suggestion, holds both sides, and its
    // command line asks huepilot to wrap.
    const std::string second = lineStarting(run.out, "wrapped window: --hue-wrap ");
    ASSERT_NE(second, "") << run.out;
    const std::vector<int> wrapped = numbersIn(second.substr(0, second.find('(')));
    ASSERT_EQ(wrapped.size(), 6u) << second;
    EXPECT_EQ(lineStarting(run.out, "  huepilot --hue-wrap "),
              "  huepilot --hue-wrap " + second.substr(std::strlen("wrapped window: --hue-wrap "),
                                                       second.find(" (") - std::strlen("wrapped window: --hue-wrap ")) +
                  " 0");
    EXPECT_GT(wrapped[0], wrapped[1]);
    expectWindowCovers("red disc, wrapped, --rect " + rectArgument(rect), *hsv, wrapped, target);
  }
}

// Nearest-rank percentile of sorted values.
int rankValue(const std::vector<int>& sorted, double q) {
  const std::size_t rank = static_cast<std::size_t>(std::ceil(q * sorted.size()));
  return sorted[rank == 0 ? 0 : rank - 1];
}

TEST_F(TuneTest, RectStatisticsTreatHueAsCircular) {
  // On the red disc the hues run from just below 180 round to just above 0:
  // counted on from 180 (a hue h < 90 as h + 180) they form one run, whose
  // order statistics are reported back on 0-179.
  for (const std::string name : {"red", "orange"}) {
    const cv::Rect rect = insideSquare(disc(name));
    SCOPED_TRACE(name);
    std::vector<int> channel[3];
    for (int y = rect.y; y < rect.y + rect.height; ++y) {
      for (int x = rect.x; x < rect.x + rect.width; ++x) {
        const cv::Vec3b p = hsv->at<cv::Vec3b>(y, x);
        channel[0].push_back(name == "red" && p[0] < 90 ? p[0] + 180 : p[0]);
        channel[1].push_back(p[1]);
        channel[2].push_back(p[2]);
      }
    }
    const RunResult run = runTune({path, "--rect", rectArgument(rect)});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(lineStarting(run.out, "region "),
              "region " + rectArgument(rect) + ": " + std::to_string(rect.area()) + " pixels");
    const char* names[3] = {"  hue ", "  saturation ", "  value "};
    for (int c = 0; c < 3; ++c) {
      std::sort(channel[c].begin(), channel[c].end());
      const std::string line = lineStarting(run.out, names[c]);
      int got[5];
      ASSERT_EQ(std::sscanf(line.c_str() + std::strlen(names[c]), " min %d p5 %d median %d p95 %d max %d", &got[0],
                            &got[1], &got[2], &got[3], &got[4]),
                5)
          << run.out;
      const double ranks[5] = {0.0, 0.05, 0.5, 0.95, 1.0};
      for (int k = 0; k < 5; ++k) {
        const int value = rankValue(channel[c], ranks[k]);
        EXPECT_EQ(got[k], c == 0 ? value % 180 : value) << names[c] << ranks[k];
      }
    }
    EXPECT_EQ(lineStarting(run.out, "  hue ").find("(across 0/180)") != std::string::npos, name == "red");
  }
}

// A grey region (saturation 0, hue 0 throughout) says its hue means
// nothing, and its window stays a plain one from 0 up that selects it:
// never the reversed window that, without --hue-wrap, selects nothing. A
// colourful disc gets no such note.
TEST_F(TuneTest, RectOnGreySaysItsHueMeansNothingAndOffersNoWindowThatSelectsNothing) {
  const std::string grey = dir->file("grey.png");
  ASSERT_TRUE(cv::imwrite(grey, drawFrame(cv::Size(640, 480), ClipFrame{})));
  const RunResult run = runTune({grey, "--rect", "0,0,60,60"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(lineStarting(run.out, "note: "),
            "note: the region is nearly grey (median saturation 0, below 40): its hue means nothing, and a window on "
            "it selects by brightness alone; choose a more colourful target or light");
  const std::vector<int> window = numbersIn(lineStarting(run.out, "suggested window: "));
  ASSERT_EQ(window.size(), 6u) << run.out;
  EXPECT_EQ(window[0], 0);
  EXPECT_LE(window[0], window[1]);
  double share = 0;
  ASSERT_EQ(std::sscanf(lineStarting(run.out, "  selects ").c_str(), "  selects %lf", &share), 1) << run.out;
  EXPECT_GT(share, 0.0);
  std::vector<int> command = window;
  command.push_back(0);
  EXPECT_EQ(numbersIn(lines(run.out).back()), command) << run.out;

  const RunResult orange = runTune({path, "--rect", rectArgument(insideSquare(disc("orange")))});
  EXPECT_EQ(lineStarting(orange.out, "note: the region is nearly grey"), "") << orange.out;
}

TEST_F(TuneTest, RectPartlyOutsideThePictureIsClipped) {
  const RunResult run = runTune({path, "--rect", "600,440,100,100"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(lineStarting(run.out, "region "), "region 600,440,40,40: 1600 pixels (clipped to the picture)");
  EXPECT_EQ(lines(run.out).back().rfind("huepilot ", 0), 0u) << run.out;
}

std::vector<std::string> windowArgs(const std::vector<std::string>& bounds) {
  std::vector<std::string> args = {"--window"};
  args.insert(args.end(), bounds.begin(), bounds.end());
  return args;
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(TuneTest, WindowPrintsTheCommandHuepilotSends) {
  // huepilot on 13 copies of the picture processes frames 7 and 13.
  TempDir clip;
  for (int i = 1; i <= 13; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "frame%04d.png", i);
    ASSERT_TRUE(cv::imwrite(clip.file(name), picture->bgr));
  }
  const std::string pattern = clip.file("frame%04d.png");
  struct Case {
    const char* what;
    std::vector<std::string> options;  // given to both programs
    std::vector<std::string> bounds;
    const char* command;  // from the steering law, by hand
  };
  const Case cases[] = {
      // Centroid (480, 240): bearing 0, offset 180, left 180 + 50.
      {"orange", {}, {"5", "25", "200", "255", "150", "255"}, "D,230,-230"},
      // Centroid (160, 120): atan2(-120, -160) = 216.87 degrees, offset -36.
      {"green", {}, {"50", "70", "150", "-1", "100", "255"}, "D,-86,86"},
      // Centroid (330, 390): atan2(150, 10) = 86.19 degrees, offset 94.
      {"blue", {}, {"100", "120", "150", "255", "100", "255"}, "D,144,-144"},
      // Orange and the larger brown surface, centroid (149.5, 399.5):
      // atan2(159.5, -170.5) = 136.91 degrees, offset 44.
      {"orange and brown", {}, {"5", "25", "100", "255", "150", "255"}, "D,94,-94"},
      // The brown surface (over 31 000 pixels) dropped: the orange disc again.
      {"orange, brown too large", {"--max-area", "20000"}, {"5", "25", "100", "255", "150", "255"}, "D,230,-230"},
      // The orange disc seen from (480, 100), straight above it: bearing 90,
      // offset 90.
      {"orange from another point", {"--ref", "480,100"}, {"5", "25", "200", "255", "150", "255"}, "D,140,-140"},
      // The red disc, both sides of 0/180, centroid (450, 90):
      // atan2(-150, 130) = -49.09, so 310.91 degrees, offset -130.
      {"red, wrapped", {"--hue-wrap"}, {"165", "12", "150", "255", "120", "255"}, "D,-180,180"},
      {"nothing", {}, {"90", "95", "250", "255", "250", "255"}, "D,0,0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RunResult tune = runTune(concat(concat({path}, c.options), windowArgs(c.bounds)));
    ASSERT_EQ(tune.status, 0) << tune.err;
    EXPECT_EQ(lineStarting(tune.out, "command: "), std::string("command: ") + c.command) << tune.out;

    std::vector<std::string> args = concat(concat({"--camera", pattern}, c.options), c.bounds);
    args.push_back("0");
    RunOptions options;
    options.workdir = clip.path;
    const RunResult huepilot = runHuepilot(args, options);
    const std::string sent = std::string(c.command) + "\r\n";
    EXPECT_EQ(commands(huepilot.serial), (std::vector<std::string>{sent, sent})) << huepilot.err;
  }
  // The same frame taken from the sequence as a camera source.
  const RunResult fromCamera = runTune(concat({"--camera", pattern}, windowArgs(cases[1].bounds)));
  ASSERT_EQ(fromCamera.status, 0) << fromCamera.err;
  EXPECT_EQ(lines(fromCamera.out).at(0), "picture: frame 7 of '" + pattern + "', 640x480");
  EXPECT_EQ(lineStarting(fromCamera.out, "command: "), "command: D,-86,86");
  EXPECT_EQ(lineStarting(fromCamera.out, "blobs: "), "blobs: 1");
  EXPECT_EQ(lineStarting(fromCamera.out, "chosen blob: ").rfind("chosen blob: area ", 0), 0u);
}

// True when some pixel within one of at has colour: the marks are drawn
// with whole-pixel lines, which may round either way.
bool colourNear(const cv::Mat& image, cv::Point at, cv::Vec3b colour) {
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) {
      const cv::Point p(at.x + dx, at.y + dy);
      if (cv::Rect(0, 0, image.cols, image.rows).contains(p) && image.at<cv::Vec3b>(p) == colour) return true;
    }
  }
  return false;
}

TEST_F(TuneTest, OutWritesTheMaskAndAnOverlayWithTheSteeringMarks) {
  TempDir out;
  const std::string prefix = out.file("orange");
  const RunResult run = runTune(concat({path}, concat(windowArgs({"5", "25", "200", "255", "150", "255"}),
                                                      {"--out", prefix})));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("wrote " + prefix + "-overlay.png"), std::string::npos) << run.out;

  const cv::Mat mask = cv::imread(prefix + "-mask.png", cv::IMREAD_UNCHANGED);
  ASSERT_EQ(mask.type(), CV_8UC1);
  ASSERT_EQ(mask.size(), cv::Size(640, 480));
  EXPECT_EQ(mask.at<uchar>(disc("orange").centre), 255);
  EXPECT_EQ(mask.at<uchar>(disc("green").centre), 0);
  EXPECT_EQ(mask.at<uchar>(10, 10), 0);

  const cv::Mat overlay = cv::imread(prefix + "-overlay.png", cv::IMREAD_COLOR);
  ASSERT_EQ(overlay.size(), cv::Size(640, 480));
  const cv::Vec3b magenta(255, 0, 255), cyan(255, 255, 0), yellow(0, 255, 255), white(255, 255, 255);
  const cv::Point reference(320, 240);
  EXPECT_EQ(overlay.at<cv::Vec3b>(reference), magenta);
  // The dead zone's edges: rays at 170 and 190 degrees, 0 right, 90 below.
  for (double degrees : {170.0, 190.0}) {
    for (double length : {60.0, 150.0, 300.0}) {
      const double radians = degrees * 3.14159265358979 / 180.0;
      const cv::Point at(static_cast<int>(std::lround(320 + length * std::cos(radians))),
                         static_cast<int>(std::lround(240 + length * std::sin(radians))));
      EXPECT_TRUE(colourNear(overlay, at, cyan)) << degrees << " degrees at " << length;
    }
  }
  // Nothing where mirrored rays would be, at 10 and 350 degrees.
  EXPECT_FALSE(colourNear(overlay, cv::Point(379, 250), cyan));
  EXPECT_FALSE(colourNear(overlay, cv::Point(379, 230), cyan));
  // The line to the centroid (480, 240), and the emphasised box of the
  // chosen blob, whose pixels are the mask's around the disc (the smoothing
  // spreads them beyond its edge), drawn two pixels outside it.
  for (int x : {360, 400, 430}) EXPECT_EQ(overlay.at<cv::Vec3b>(240, x), yellow) << x;
  const cv::Rect around(400, 160, 160, 160);
  cv::Rect box = cv::boundingRect(mask(around));
  box.x += around.x;
  box.y += around.y;
  ASSERT_GT(box.area(), 80 * 80);
  for (int y : {215, 265}) {
    EXPECT_TRUE(colourNear(overlay, cv::Point(box.x - 2, y), white)) << y;
    EXPECT_TRUE(colourNear(overlay, cv::Point(box.x + box.width + 1, y), white)) << y;
  }
  EXPECT_TRUE(colourNear(overlay, cv::Point(480, box.y - 2), white));
  EXPECT_TRUE(colourNear(overlay, cv::Point(480, box.y + box.height + 1), white));
  // Elsewhere the overlay is the picture, where no blob is painted.
  EXPECT_EQ(overlay.at<cv::Vec3b>(disc("green").centre), picture->bgr.at<cv::Vec3b>(disc("green").centre));
  EXPECT_EQ(overlay.at<cv::Vec3b>(470, 630), picture->bgr.at<cv::Vec3b>(470, 630));
}

TEST_F(TuneTest, WindowOnAFrameOfAnotherSizeSaysTheReferencePointIsNotItsCentre) {
  TempDir other;
  const std::string large = other.file("large.png");
  ASSERT_TRUE(cv::imwrite(large, makeTuningPicture(cv::Size(800, 600)).bgr));
  const std::vector<std::string> window = windowArgs({"5", "25", "200", "255", "150", "255"});
  const RunResult run = runTune(concat({large}, window));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(lineStarting(run.out, "note: "),
            "note: bearings are measured from (320, 240), which is not the centre of the 800x600 picture");
  const RunResult nominal = runTune(concat({path}, window));
  EXPECT_EQ(lineStarting(nominal.out, "note: "), "");
}

TEST_F(TuneTest, UsageErrorsGiveOneLineAndWhereTheHelpIs) {
  struct Case {
    std::vector<std::string> args;
    std::string problem;
  };
  const std::string p = path;
  const Case cases[] = {
      {{}, "no picture: give a file or --camera SOURCE"},
      {{p, "--camera", "0", "--at", "1,1"}, "give either a picture or --camera, not both"},
      {{p, "other.png", "--at", "1,1"}, "more than one picture: '" + p + "' and 'other.png'"},
      {{p}, "nothing to do: give --at, --rect, --window or --serve"},
      {{p, "--bogus"}, "unknown option --bogus"},
      {{p, "--at"}, "--at needs X,Y"},
      {{p, "--at", "--rect", "1,1,2,2"}, "--at needs X,Y, not the option --rect"},
      {{p, "--at", "12"}, "--at: not a pixel X,Y: '12'"},
      {{p, "--at", "-1,2"}, "--at: not a pixel X,Y: '-1,2'"},
      {{p, "--at=1,2,3"}, "--at: not a pixel X,Y: '1,2,3'"},
      {{p, "--at="}, "--at needs X,Y"},
      {{p, "--at", "640,0"}, "--at 640,0 lies outside the 640x480 picture"},
      {{p, "--rect", "1,1,0,5"}, "--rect: not a region X,Y,W,H with W and H at least 1: '1,1,0,5'"},
      {{p, "--rect", "1,1,5,5", "--rect", "2,2,5,5"}, "--rect given twice"},
      {{p, "--rect", "640,10,5,5"}, "--rect 640,10,5,5 lies outside the 640x480 picture"},
      {{p, "--window", "1", "2", "3", "4", "5"}, "--window needs hMin hMax sMin sMax vMin vMax"},
      {{p, "--window", "1", "2", "3", "x", "5", "6"}, "--window: sMax is not a 32-bit integer: 'x'"},
      {{p, "--window", "1", "2", "3", "4294967296", "5", "6"},
       "--window: sMax is not a 32-bit integer: '4294967296'"},
      {{p, "--window=1"}, "--window takes its values as separate arguments"},
      {{p, "--out", "x", "--at", "1,1"}, "--out needs --window"},
      {{p, "--hue-wrap", "--at", "1,1"}, "--hue-wrap needs --window"},
      {{p, "--max-area", "5", "--at", "1,1"}, "--min-area and --max-area need --window"},
      {{p, "--ref", "center", "--at", "1,1"}, "--ref needs --window"},
      {{p, "--ref", "1;2"}, "--ref: not X,Y or center: '1;2'"},
      {{p, "--min-area", "-1"}, "--min-area: not a number of pixels from 0 to 4294967295: '-1'"},
      {{p, "--frame", "3", "--at", "1,1"}, "--frame needs --camera"},
      {{"--camera", "0", "--frame", "0", "--at", "1,1"}, "--frame: not a frame number (1 is the first frame): '0'"},
      {{"--version=2"}, "--version takes no value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const RunResult run = runTune(c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(lines(run.err), (std::vector<std::string>{"huepilot-tune: " + c.problem, tryHelp}));
    EXPECT_EQ(run.out, "");
  }
}

// --window's values written together: the mended line is offered only when
// it is one huepilot-tune runs.
TEST_F(TuneTest, AWindowWrittenTogetherGetsItsMendedLine) {
  struct Case {
    std::vector<std::string> args;
    std::string problem;
    std::string advice;  // "" for none
  };
  const std::string p = path;
  const std::string mended = "huepilot-tune: --window's six values go apart, one argument each: huepilot-tune ";
  const Case cases[] = {
      {{p, "--window", "8,24,150,255,120,255"}, "--window needs hMin hMax sMin sMax vMin vMax",
       mended + p + " --window 8 24 150 255 120 255"},
      {{"--window", "8 24 150 255 120 255", "--out", "x", p},
       "--window needs hMin hMax sMin sMax vMin vMax",
       mended + "--window 8 24 150 255 120 255 --out x " + p},
      {{p, "--window=8,24,150,255,120,255", "--hue-wrap"}, "--window takes its values as separate arguments",
       mended + p + " --window 8 24 150 255 120 255 --hue-wrap"},
      // Five values mended are still a wrong line: no advice.
      {{p, "--window", "8,24,150,255,120"}, "--window needs hMin hMax sMin sMax vMin vMax", ""},
      // A list elsewhere is no window's.
      {{p, "--at", "1,2,3"}, "--at: not a pixel X,Y: '1,2,3'", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const RunResult run = runTune(c.args);
    EXPECT_EQ(run.status, 2);
    std::vector<std::string> expected = {"huepilot-tune: " + c.problem};
    if (!c.advice.empty()) expected.push_back(c.advice);
    expected.push_back(tryHelp);
    EXPECT_EQ(lines(run.err), expected);
    EXPECT_EQ(run.out, "");
  }
}

TEST_F(TuneTest, APictureThatCannotBeHadIsOneLineAndStatusOne) {
  TempDir other;
  {
    std::ofstream text(other.file("notes.png"));
    text << "not an image\n";
  }
  cv::imwrite(other.file("short0001.png"), picture->bgr);
  cv::imwrite(other.file("short0002.png"), picture->bgr);
  struct Case {
    std::vector<std::string> args;
    std::string problem;
  };
  const Case cases[] = {
      {{other.file("missing.png"), "--at", "1,1"}, "cannot read an image from '" + other.file("missing.png") + "'"},
      {{other.file("notes.png"), "--at", "1,1"}, "cannot read an image from '" + other.file("notes.png") + "'"},
      {{"--camera", other.file("none%04d.png"), "--at", "1,1"},
       "cannot open '" + other.file("none%04d.png") + "'"},
      // Two frames, and the seventh is asked for.
      {{"--camera", other.file("short%04d.png"), "--at", "1,1"},
       "no frame 7 from '" + other.file("short%04d.png") + "'"},
      // Far past the end: the answer comes at the end, not after asking for
      // every frame up to it.
      {{"--camera", other.file("short%04d.png"), "--frame", "2000000000", "--at", "1,1"},
       "no frame 2000000000 from '" + other.file("short%04d.png") + "'"},
      {{path, "--window", "5", "25", "200", "255", "150", "255", "--out", other.file("no/such/dir")},
       "cannot write '" + other.file("no/such/dir") + "-mask.png'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const RunResult run = runTune(c.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(lines(run.err), (std::vector<std::string>{"huepilot-tune: " + c.problem}));
  }
  // The second frame is there when asked for.
  const RunResult second = runTune({"--camera", other.file("short%04d.png"), "--frame", "2", "--at", "1,1"});
  EXPECT_EQ(second.status, 0) << second.err;
}

TEST_F(TuneTest, HelpAndVersion) {
  const RunResult help = runTune({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(lines(help.out).at(0), usage);
  for (const char* option : {"--camera", "--frame", "--at", "--rect", "--window", "--hue-wrap", "--min-area",
                             "--max-area", "--ref", "--out", "--serve", "--signature", "--help", "--version"}) {
    EXPECT_NE(help.out.find(std::string("  ") + option + " "), std::string::npos) << option;
  }
  EXPECT_EQ(runTune({"-h"}).out, help.out);
  const RunResult version = runTune({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("huepilot-tune ", 0), 0u) << version.out;
}

}  // namespace

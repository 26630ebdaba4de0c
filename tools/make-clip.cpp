// make-clip: writes a sample clip for huepilot, an orange disc circling the
// image centre over a textured background, out of view for a few frames.
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "clip_scenes.h"

namespace {

// Parses the options, builds one fixed background, then produces frames 1 to N in order, either
// through a Motion-JPEG writer or as numbered images. clipFrame chooses between the demo disc and
// a scene; for a scene it also writes the truth lines and keeps the discs in the SceneRequest.
// repeatFrame reads those kept discs and links to image files already written, so the first K
// frames must be drawn, in order, before one is repeated. Refused arguments return 2; an output
// that cannot be opened, written or linked returns 1.
const char usage[] =
    "usage: make-clip [--frames N] [--repeat K] [--scene NAME] [--noise F] [--truth CSV] OUTPUT\n"
    "\n"
    "Writes N frames (default 96) of 640x480 at 15 frames per second: an\n"
    "orange disc (hue 16, saturation 255, value 255 in OpenCV's 8-bit HSV)\n"
    "travelling clockwise around the centre, 4 degrees a frame from 12 degrees\n"
    "below the right-hand side, over a grey and brown textured background\n"
    "(saturation under 130). In frames 80 to 87 the disc is out of view.\n"
    "OUTPUT ending in .avi is written as Motion-JPEG; otherwise OUTPUT is an\n"
    "image-sequence pattern such as frames/%04d.png, numbered from 1.\n"
    "--repeat K (image sequences only): frames after the Kth repeat the first\n"
    "K as hard links, so a long clip takes the room of K frames; with a scene,\n"
    "its truth repeats with them.\n"
    "--scene NAME: a tracking scene over the same background instead of the\n"
    "demo: cross (four green discs, hue 60, crossing in pairs, joined while\n"
    "they overlap), hide (an orange disc circling under a grey bar as wide as\n"
    "it goes in 5, 4, 3, 2 and 1 processed frames, a lap each) or colours (an\n"
    "orange and a blue disc, hue 110, on circles that cross); N defaults to\n"
    "the scene's length (1200 frames; hide its five laps).\n"
    "--noise F: a fraction F of each frame's pixels (such as 0.01) set to\n"
    "random colours.\n"
    "--truth CSV: the discs' true centres, one line per disc and frame:\n"
    "frame,object,colour,x,y,hidden (colour 1 orange, 2 blue, 3 green; hidden\n"
    "1 while its centre is behind the bar: less than half of it shows).\n";

const cv::Size frameSize(640, 480);
const cv::Point2d centre(320, 240);
// With discRadius the disc reaches 170 + 26 = 196 pixels from the centre, inside the 240 to the
// top and bottom edges, so the frame never cuts it off.
const double pathRadius = 170;
const int discRadius = 26;
const cv::Scalar discColour(0, 140, 255);  // blue, green, red
// Both ends are inclusive: eight frames, 80 to 87, show the bare background while the angle runs
// on.
const int firstFrameHidden = 80;
const int lastFrameHidden = 87;

// Deterministic texture: smoothed grey noise with brown blotches. The
// blotches share the disc's hue but not its saturation.
cv::Mat makeBackground() {
  // The fixed seed gives the same background on each run. Every draw advances the generator, so
  // adding or reordering one changes all that is drawn after it.
  cv::RNG rng(20240611);
  cv::Mat noise(frameSize, CV_8UC1);
  rng.fill(noise, cv::RNG::UNIFORM, 40, 200);
  cv::GaussianBlur(noise, noise, cv::Size(5, 5), 0);
  cv::Mat background;
  cv::cvtColor(noise, background, cv::COLOR_GRAY2BGR);
  for (int i = 0; i < 40; ++i) {
    const cv::Point at(rng.uniform(0, frameSize.width), rng.uniform(0, frameSize.height));
    // v sets only the brightness: with blue at 0.55 v the saturation is 255 * 0.45, about 115, for
    // every v.
    const int v = rng.uniform(90, 200);
    // Blue, green, red with red the largest: saturation 255 * (v - b) / v < 130.
    const cv::Scalar brown(v * 0.55, v * 0.75, v);
    cv::circle(background, at, rng.uniform(8, 30), brown, cv::FILLED, cv::LINE_AA);
  }
  // Drawn last, so the vertical lines, at x = 0, 40 and so on to 600, run over the blotches.
  for (int x = 0; x < frameSize.width; x += 40) {
    cv::line(background, cv::Point(x, 0), cv::Point(x, frameSize.height - 1), cv::Scalar(90, 90, 90), 1);
  }
  return background;
}

cv::Mat makeFrame(const cv::Mat& background, int frameNumber) {
  // Copying a cv::Mat shares its pixels. Without clone the disc would be painted into the
  // background and stay there in later frames.
  cv::Mat frame = background.clone();
  if (frameNumber < firstFrameHidden || frameNumber > lastFrameHidden) {
    // The image's y axis points down, so a growing angle moves clockwise on the screen. Frame 4
    // gives 0 degrees, at (490, 240), and frame 94 is there again after 90 steps of 4 degrees.
    const double degrees = 4.0 * (frameNumber - 1) - 12.0;
    const double radians = degrees * CV_PI / 180.0;
    const cv::Point at(cvRound(centre.x + pathRadius * std::cos(radians)),
                       cvRound(centre.y + pathRadius * std::sin(radians)));
    cv::circle(frame, at, discRadius, discColour, cv::FILLED, cv::LINE_8);
  }
  return frame;
}

// The size test must come first: the subtraction is unsigned and would wrap for a text shorter
// than tail. The match is case-sensitive, so ".AVI" counts as an image pattern.
bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Scene options beside the demo's.
struct SceneRequest {
  std::string name;  // empty: the demo
  double noise = 0;
  std::string truthPath;
  // Open whenever a scene is set, on /dev/null if no path was given, so the writers below need no
  // test for --truth.
  std::ofstream truth;
  // With --repeat, the discs of each frame drawn ([k] frame k + 1's), for
  // the truth of the frames that repeat them.
  std::vector<std::vector<SceneObject>> drawn;
};

// Frame n of the demo or of the scene, with the scene's truth lines.
cv::Mat clipFrame(const cv::Mat& background, int n, SceneRequest& scene) {
  // The demo leaves here, before truth and drawn are touched; both belong to scenes alone.
  if (scene.name.empty()) return makeFrame(background, n);
  std::vector<SceneObject> objects;
  cv::Mat frame = sceneFrame(scene.name, background, n, scene.noise, objects);
  for (const SceneObject& o : objects) scene.truth << sceneTruthLine(n, o);
  // Appended without looking at n, so the index rule of drawn holds only while frames are
  // requested as 1, 2, 3 and on without gaps.
  scene.drawn.push_back(objects);
  return frame;
}

// Frame n of a sequence repeating the first repeat frames: a hard link to
// the frame it repeats, whose truth lines it repeats under its own number.
// False, with the line on standard error, when the link cannot be made.
bool repeatFrame(const std::string& output, int n, int repeat, SceneRequest& scene) {
  char name[4096], original[4096];
  std::snprintf(name, sizeof name, output.c_str(), n);
  // Counts from 1, hence the shift down and up: with repeat 3, frame 6 repeats frame 3 and frame 7
  // repeats frame 1.
  const int first = (n - 1) % repeat + 1;
  std::snprintf(original, sizeof original, output.c_str(), first);
  // link refuses a name that exists, so a file left by an earlier run has to go first. The result
  // is ignored because having nothing to remove is the usual case.
  std::remove(name);
  if (link(original, name) != 0) {
    std::fprintf(stderr, "make-clip: cannot link %s to %s: %s\n", name, original, std::strerror(errno));
    return false;
  }
  if (!scene.name.empty()) {
    for (const SceneObject& o : scene.drawn[static_cast<std::size_t>(first) - 1]) scene.truth << sceneTruthLine(n, o);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  SceneRequest scene;
  // Lets an explicit --frames win over the scene's own length, whichever option comes first.
  bool framesGiven = false;
  int frames = 96;
  int repeat = 0;  // 0: every frame drawn
  std::string output;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      std::fputs(usage, stdout);
      return 0;
    }
    // An option given last, without its value, fails the i + 1 test and ends up as an unexpected
    // argument. The options below work the same way.
    if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc) {
      char* end = NULL;
      const long n = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || n < 1 || n > 100000) {
        std::fprintf(stderr, "make-clip: --frames needs a count from 1 to 100000, not '%s'\n", argv[i]);
        return 2;
      }
      frames = static_cast<int>(n);
      framesGiven = true;
    } else if (std::strcmp(argv[i], "--scene") == 0 && i + 1 < argc) {
      scene.name = argv[++i];
      if (!knownScene(scene.name)) {
        std::fprintf(stderr, "make-clip: --scene is cross, hide or colours, not '%s'\n", argv[i]);
        return 2;
      }
    } else if (std::strcmp(argv[i], "--noise") == 0 && i + 1 < argc) {
      char* end = NULL;
      scene.noise = std::strtod(argv[++i], &end);
      // The range is tested as a negation so that "nan", which strtod accepts, is refused too:
      // every comparison with it is false.
      if (*end != '\0' || !(scene.noise >= 0 && scene.noise <= 1)) {
        std::fprintf(stderr, "make-clip: --noise needs a fraction from 0 to 1, not '%s'\n", argv[i]);
        return 2;
      }
    } else if (std::strcmp(argv[i], "--truth") == 0 && i + 1 < argc) {
      scene.truthPath = argv[++i];
    } else if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) {
      char* end = NULL;
      const long k = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || k < 1 || k > 100000) {
        std::fprintf(stderr, "make-clip: --repeat needs a count from 1 to 100000, not '%s'\n", argv[i]);
        return 2;
      }
      repeat = static_cast<int>(k);
    } else if (output.empty() && argv[i][0] != '-') {
      output = argv[i];
    } else {
      std::fprintf(stderr, "make-clip: unexpected argument '%s'\n%s", argv[i], usage);
      return 2;
    }
  }
  if (output.empty()) {
    std::fprintf(stderr, "make-clip: no OUTPUT given\n%s", usage);
    return 2;
  }

  // Waits until all arguments are read, since it combines options that may come in any order.
  if (!scene.name.empty()) {
    if (!framesGiven) frames = sceneLength(scene.name);
    scene.truth.open(scene.truthPath.empty() ? "/dev/null" : scene.truthPath);
    if (!scene.truth) {
      std::fprintf(stderr, "make-clip: cannot write %s\n", scene.truthPath.c_str());
      return 1;
    }
    scene.truth << sceneTruthHeader();
  } else if (scene.noise > 0 || !scene.truthPath.empty()) {
    std::fprintf(stderr, "make-clip: --noise and --truth go with --scene\n");
    return 2;
  }
  const cv::Mat background = makeBackground();
  if (repeat > 0 && endsWith(output, ".avi")) {
    std::fprintf(stderr, "make-clip: --repeat is for image sequences, not %s\n", output.c_str());
    return 2;
  }
  if (endsWith(output, ".avi")) {
    // Naming the backend selects OpenCV's built-in Motion-JPEG encoder. The frames have to match
    // frameSize, which they do as clones of the background.
    cv::VideoWriter writer(output, cv::CAP_OPENCV_MJPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 15,
                           frameSize);
    if (!writer.isOpened()) {
      std::fprintf(stderr, "make-clip: cannot write %s\n", output.c_str());
      return 1;
    }
    writer.set(cv::VIDEOWRITER_PROP_QUALITY, 90);
    for (int n = 1; n <= frames; ++n) {
      writer.write(clipFrame(background, n, scene));
    }
  } else {
    for (int n = 1; n <= frames; ++n) {
      char name[4096];
      std::snprintf(name, sizeof name, output.c_str(), n);
      // Frames up to repeat are drawn and the rest linked; a repeat of at least frames means that
      // all are drawn.
      if (repeat > 0 && n > repeat) {
        if (!repeatFrame(output, n, repeat, scene)) return 1;
      } else if (!cv::imwrite(name, clipFrame(background, n, scene))) {
        std::fprintf(stderr, "make-clip: cannot write %s\n", name);
        return 1;
      }
    }
  }
  std::printf("make-clip: wrote %d frames to %s\n", frames, output.c_str());
  return 0;
}

// One processed frame's road as huepilot runs it after decoding (every
// signature's pass, smoothing, labelling and blobs, the targets' reports,
// the tracker and the steering target), on FRAMES frames of a scene, for
// valgrind's cachegrind to count the instructions of
// (scripts/frame-instructions.sh takes the difference of two frame counts,
// so that the set-up, identical in both, drops out):
//
//   huepilot-frame-instructions SCENE WINDOWS FRAMES [picture]
//
// SCENE: demo (the demo clip's processed frames), busy (a textured
// background, discs of eight colours and 1 % of the pixels at random),
// disc (one small orange disc on a plain background), discs (256 of them).
// WINDOWS: 1 (the orange window alone) or, on busy, 8 (the orange window,
// five more colours and two windows that take in the background). With
// picture, the working image's blob picture is drawn too, as for the
// snapshots or the page.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bench/baseline/sample_frames.h"
#include "targets/frame_targets.h"
#include "track/frame_pipeline.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: huepilot-frame-instructions demo|busy|disc|discs 1|8 FRAMES [picture]\n");
  return 2;
}

ColourWindow wrapped(unsigned h0, unsigned h1, unsigned s0, unsigned s1, unsigned v0, unsigned v1) {
  ColourWindow w = {h0, h1, s0, s1, v0, v1};
  w.hueWrap = true;
  return w;
}

// The busy scene's colours beside the orange, with a window round each.
struct Colour {
  cv::Scalar bgr;
  ColourWindow window;
};
const Colour busyColours[] = {
    {cv::Scalar(255, 60, 40), wrapped(110, 125, 150, 255, 120, 255)},  // blue
    {cv::Scalar(40, 200, 40), wrapped(50, 70, 150, 255, 120, 255)},    // green
    {cv::Scalar(200, 40, 160), wrapped(140, 155, 150, 255, 120, 255)}, // purple
    {cv::Scalar(30, 230, 230), wrapped(25, 35, 150, 255, 120, 255)},   // yellow
    {cv::Scalar(230, 230, 30), wrapped(85, 95, 150, 255, 120, 255)},   // cyan
};
// Two windows on the grey-green background: its dull colours, and every colour.
const ColourWindow backgroundWindows[] = {{0, 180, 0, 90, 40, 200}, {0, 180, 0, 255, 0, 255}};

// Grey-green texture, discs of the orange and the five colours, then 1 % of
// the pixels set to random colours; a different texture and noise per frame.
std::vector<cv::Mat> busyFrames() {
  std::vector<cv::Mat> frames;
  cv::RNG rng(39);
  for (int f = 0; f < 8; ++f) {
    cv::Mat frame(480, 640, CV_8UC3);
    rng.fill(frame, cv::RNG::UNIFORM, cv::Scalar(80, 100, 90), cv::Scalar(110, 130, 115));
    for (int k = 0; k < 6; ++k) {
      const cv::Scalar colour = k == 0 ? cv::Scalar(0, 140, 255) : busyColours[k - 1].bgr;
      cv::circle(frame, cv::Point(60 + 100 * k + 2 * f, 120), 22, colour, cv::FILLED);
      cv::circle(frame, cv::Point(90 + 90 * k, 340 - 3 * f), 30, colour, cv::FILLED);
    }
    for (int n = 0; n < 640 * 480 / 100; ++n) {
      frame.at<cv::Vec3b>(rng.uniform(0, 480), rng.uniform(0, 640)) =
          cv::Vec3b(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256));
    }
    frames.push_back(frame);
  }
  return frames;
}

// count orange discs of radius 6 on a grid (16 a row), moving a pixel a frame.
std::vector<cv::Mat> discFrames(int count) {
  std::vector<cv::Mat> frames;
  for (int f = 0; f < 8; ++f) {
    cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(90, 110, 100));
    for (int k = 0; k < count; ++k) {
      cv::circle(frame, cv::Point(20 + 40 * (k % 16) + f % 3, 15 + 30 * (k / 16) + f % 2), 6, cv::Scalar(0, 140, 255),
                 cv::FILLED);
    }
    frames.push_back(frame);
  }
  return frames;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) return usage();
  const std::string scene = argv[1], windows = argv[2];
  char* end = nullptr;
  const long count = std::strtol(argv[3], &end, 10);
  if (*argv[3] == '\0' || *end != '\0' || count < 0) return usage();
  const bool picture = argc == 5 && std::string(argv[4]) == "picture";
  if (argc == 5 && !picture) return usage();
  if (windows != "1" && (windows != "8" || scene != "busy")) return usage();
  cv::setNumThreads(1);

  std::vector<cv::Mat> frames;
  if (scene == "demo") {
    frames = demoClipFrames(MAKE_CLIP_PATH);
  } else if (scene == "busy") {
    frames = busyFrames();
  } else if (scene == "disc" || scene == "discs") {
    frames = discFrames(scene == "disc" ? 1 : 256);
  } else {
    return usage();
  }
  if (frames.empty()) {
    std::fprintf(stderr, "huepilot-frame-instructions: could not make the demo clip with %s\n", MAKE_CLIP_PATH);
    return 1;
  }

  FramePipeline pipeline;
  setUpFramePipeline(pipeline, frames[0].size(), demoWindow);
  pipeline.drawsPicture = picture;
  TargetSettings settings;
  if (windows == "8") {
    for (const Colour& c : busyColours) settings.signatures.push_back(c.window);
    for (const ColourWindow& w : backgroundWindows) settings.signatures.push_back(w);
  }
  TargetRun run;
  setUpTargets(run, pipeline, settings);
  const CvPoint2D64f reference = {320, 240};
  std::size_t seen = 0;
  for (long i = 0; i < count; ++i) {
    const FrameDecision decision = decideTargets(run, pipeline, frames[static_cast<std::size_t>(i) % frames.size()], reference);
    seen += decision.chosen != nullptr;
  }
  // Keeps the work from being left out, and shows that it was done.
  std::printf("%s, %s window(s)%s: %ld frames, %zu with a target, %zu targets in the last\n", scene.c_str(),
              windows.c_str(), picture ? ", with the picture" : "", count, seen, run.targets.size());
  return 0;
}

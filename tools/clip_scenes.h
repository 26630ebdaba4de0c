// make-clip's tracking scenes: discs moving over the textured background,
// with their true positions.
#ifndef HUEPILOT_CLIP_SCENES_H
#define HUEPILOT_CLIP_SCENES_H

#include <string>
#include <vector>

#include <opencv2/core.hpp>

// One disc in one frame as it was drawn.
struct SceneObject {
  int object;     // 1, 2, ... through the scene
  int colour;     // 1 orange (the demo's), 2 blue, 3 green
  cv::Point2d at;  // its centre
  bool hidden;    // less than half of it shows (its centre behind the bar)
};

// The scenes: "cross" (two green discs crossing, joined while they
// overlap), "hide" (an orange disc circling behind a bar that hides it for
// 1 to 5 processed frames, a lap each), "colours" (an orange and a blue disc
// on circles that cross). Empty for an unknown name.
bool knownScene(const std::string& name);

// The scene's frame n (from 1) over background, with noise (0 to 1) of its
// pixels set to random colours; its discs into objects.
cv::Mat sceneFrame(const std::string& name, const cv::Mat& background, int n, double noise,
                   std::vector<SceneObject>& objects);

// The frames a scene takes to show all it shows: the "hide" scene's five laps.
int sceneLength(const std::string& name);

// The CSV header and one line of an object in frame n.
const char* sceneTruthHeader();
std::string sceneTruthLine(int n, const SceneObject& o);

#endif

#include "tuning/page/tuning_feed.h"

std::string trackerOptions(const TrackingSettings& tracking) {
  TrackingSettings beyondTheWindow = tracking;
  beyondTheWindow.window.hueWrap = false;  // the window's, given with it
  beyondTheWindow.region = cv::Rect();       // the frames', given with them
  return trackingArguments(beyondTheWindow, optionsOnly);
}

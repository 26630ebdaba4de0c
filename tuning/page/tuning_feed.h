// What the tuning page's routes need from whatever runs the frames: the
// latest processed frame with its pictures, and a way to set the window of
// the next ones. huepilot-tune's capture thread feeds it; any loop that runs
// the tracker's road can.
#ifndef HUEPILOT_TUNING_FEED_H
#define HUEPILOT_TUNING_FEED_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "camera/capture.h"
#include "track/tracking.h"

// One processed frame, as every viewer sees it. The pictures are never
// changed once published, so a copy of the record may be kept and read
// without a lock.
struct TuningFrame {
  std::uint64_t number = 0;  // 0 until the first frame, then one up per frame
  std::shared_ptr<const std::string> overlayJpeg;
  std::shared_ptr<const std::string> maskJpeg;
  // With several colour signatures: [k] signature k + 2's mask, and [k]
  // the targets signature k + 1 saw in the frame.
  std::vector<std::shared_ptr<const std::string>> signatureMaskJpegs;
  std::vector<int> signatureTargets;
  cv::Mat picture;           // the camera's frame as it came
  ColourWindow window = {};  // the window it went through
  int blobCount = 0;
  std::string command;       // the drive command for it
  double framesPerSecond = 0;
  cv::Rect region;           // the part of it tested (--region); empty: all of it
};

struct TuningFeed {
  // The latest frame. Must not block for long: the streams call it on the
  // server's threads.
  std::function<TuningFrame()> latest;
  // The window for the next frames.
  std::function<void(const ColourWindow&)> setWindow;
  std::string camera;          // the source as huepilot's --camera would name it ("" for a still image)
  std::string trackerOptions;  // huepilot's options beyond the window that track the same way
  // Members the status adds after its own as name and JSON text (huepilot's
  // figures while it drives), or empty. Called on the server's threads.
  std::function<void(std::vector<std::pair<std::string, std::string>>&)> moreStatus;
  // With several colour signatures (huepilot --signature), else all empty
  // and their routes absent: every signature's window as the page set it
  // last ([k] signature k + 1's), a window for one signature's next frames,
  // and a camera control for the camera's owner to set between frames.
  std::function<std::vector<ColourWindow>()> signatureWindows;
  std::function<void(int, const ColourWindow&)> setSignatureWindow;
  std::function<void(const CameraControl&)> setCameraControl;
  // The part of the frame tested from the next frame on (empty: all of
  // it), where the frames' owner takes one; else empty, and the route
  // absent.
  std::function<void(const cv::Rect&)> setRegion;
};

// huepilot's options beyond the window that track as tracking does (what the
// boot settings file needs): --min-area, --max-area and --ref when they
// differ from the defaults; "" when none does. The region is the frames'
// (TuningFrame::region), which the page may change.
std::string trackerOptions(const TrackingSettings& tracking);

#endif

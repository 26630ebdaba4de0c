// A frame's target as LANDING_TARGET gives it: angles from the image's
// centre through the camera's fields of view.
#ifndef HUEPILOT_LANDING_TARGET_H
#define HUEPILOT_LANDING_TARGET_H

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "outputs/mavlink/mavlink_frames.h"
#include "frame/frame_outcome.h"

struct CameraView {
  cv::Size frameSize;
  double horizontalFovDegrees = 0;
  double verticalFovDegrees = 0;
};

// The target seen in view at timeMicros. A pinhole camera: the angle of a
// point at offset d pixels from the centre of a frame w pixels wide is
// atan(d / (w / 2) * tan(fov / 2)), right and down positive; the size is the
// box's share of the field of view (width / w * fov). target_num is the
// tracking ID modulo 256.
// The target a frame's LANDING_TARGET is about: the one steered toward
// (steerId), else the largest seen in the frame; NULL for none.
const TargetReport* landingTargetChoice(const std::vector<TargetReport>& targets, long steerId);

LandingTarget landingTargetOf(const TargetReport& target, const CameraView& view, std::uint64_t timeMicros);

// The frame's capture time in monotonic microseconds, or the start of its
// processing where the source gives none.
std::uint64_t frameTimeMicros(const FrameOutcome& outcome);

#endif

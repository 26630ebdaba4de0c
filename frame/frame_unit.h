// The frame unit of huepilot: one processed frame's road, decision,
// command and debug snapshots, and the outcome they make.
#ifndef HUEPILOT_FRAME_UNIT_H
#define HUEPILOT_FRAME_UNIT_H

#include <opencv2/core.hpp>
#include <opencv2/core/types_c.h>

#include "drive/drive_frame.h"
#include "camera/capture.h"
#include "frame/frame_outcome.h"
#include "targets/frame_targets.h"
#include "track/frame_pipeline.h"
#include "track/window_mailbox.h"

// How every frame is processed.
struct FrameUnitSettings {
  bool debug = false;  // the debug snapshots, and the turning law's trace
  int every = framesSkipped + 1;  // one camera frame in every processed
  DriveSettings drive;
};

// What a frame's command depends on beyond the frame: the targets across
// frames (their IDs, the steering target, the turning law's hold) and the
// follow controller's state.
struct FrameMemory {
  TargetRun targets;
  DriveMemory drive;
  cv::Mat markedSnapshot;  // blob.jpg with several signatures' marks
};

// What the source tells of the frame: its capture time (NaN where it gives
// none), its own stamp (NaN where it gives none) and the frames it dropped
// so far in the run (-1 where it does not count them).
struct FrameSource {
  double captureTime = NAN;
  double streamTime = NAN;
  long droppedFrames = -1;
};

// The debug snapshots' temporaries that an earlier run left behind go.
void prepareFrameSnapshots(bool debug);

// The run's processedFrame-th processed frame: the windows posted since the
// last frame taken, the frame's targets and decision seen from reference,
// its command sent through slot, the debug snapshots. Returns its outcome.
FrameOutcome runFrame(FramePipeline& pipeline, const cv::Mat& frame, CvPoint2D64f reference, long processedFrame,
                      const FrameSource& source, const FrameUnitSettings& settings, WindowMailbox& postedWindows,
                      FrameMemory& memory, CommandSlot slot);

#endif

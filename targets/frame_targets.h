// One processed frame's targets: every signature's blobs as reports, the
// filters of fullness and aspect, the tracking IDs, the steering target and
// the hold, in the place of decideFrame's largest blob.
#ifndef HUEPILOT_FRAME_TARGETS_H
#define HUEPILOT_FRAME_TARGETS_H

#include <cmath>
#include <vector>

#include <opencv2/core.hpp>

#include "targets/target_choice.h"
#include "targets/target_tracker.h"
#include "targets/target_report.h"
#include "track/signature_frame.h"
#include "track/tracking.h"

// The settings of several targets; each default is the behaviour without
// its option.
struct TargetSettings {
  std::vector<ColourWindow> signatures;  // the windows of signatures 2 on
  double minFullness = 0;                // area / box area at least this
  double minAspect = 0;                  // box width / height within these, inclusive
  double maxAspect = HUGE_VAL;
  TargetChoice choice;
  long holdFrames = 0;                   // --hold
  std::vector<int> codeSignatures;       // --colour-code: the signatures whose blobs are code tags
};

// What runs across frames.
struct TargetRun {
  TargetSettings settings;
  SignatureFrame signatures;
  TrackerState tracker;
  SteeringHold hold;
  long stickyId = -1;   // the last target steered toward
  long steerId = -1;    // this frame's, or -1
  bool holding = false;  // this frame repeats the last command for a lost target
  // hold.lostFrames: processed frames in a row without a steering target.
  std::vector<TargetReport> targets;  // this frame's: those seen, then the tracks missed
  std::vector<const CvBlob*> records;  // the blob of each target seen
  std::vector<CvBlob> codeBlobs;        // the records of this frame's colour codes
};

// Sets run up with settings for a pipeline already set up.
void setUpTargets(TargetRun& run, const FramePipeline& pipeline, const TargetSettings& settings);

// A blob's report, without what the tracker adds: its box, fullness,
// aspect, angle (degrees, from its raw moments) and bearing from reference.
TargetReport reportBlob(const CvBlob& blob, int signature, CvPoint2D64f reference);

// Whether a report passes the fullness and aspect filters.
bool passesTargetFilters(const TargetReport& target, const TargetSettings& settings);

// Runs the frame (which must fit the pipeline) through every signature,
// makes the colour codes of the signatures marked for them (their tags
// then no targets of their own), tracks its targets and chooses the steering target: the decision's blob
// is its record (NULL for none) and its steering is toward it, or, for
// none, the hold's repeated command or the stop command. Without the
// settings' options this is decideFrame's decision.
FrameDecision decideTargets(TargetRun& run, FramePipeline& pipeline, const cv::Mat& frame, CvPoint2D64f reference);

#endif

// The steering target among a frame's targets, and the hold on a lost one.
#ifndef HUEPILOT_TARGET_CHOICE_H
#define HUEPILOT_TARGET_CHOICE_H

#include <vector>

#include "targets/target_report.h"

enum TargetRule {
  targetLargest,  // the largest target
  targetSticky,   // the one steered toward last, while it is seen; else the largest
};

struct TargetChoice {
  TargetRule rule = targetLargest;
  // Only these signatures, the first with a target seen winning; empty: all.
  std::vector<int> signatures;
};

// The index in targets of the steering target, or -1: among the targets
// seen in this frame (lost 0) of the signatures chosen, the one with
// previousId under targetSticky, else the largest (the earliest on a tie).
int chooseTarget(const std::vector<TargetReport>& targets, const TargetChoice& choice, long previousId);

// The hold: while the steering target is lost, the last command is repeated
// for up to holdFrames processed frames, then the stop command is sent; a
// target seen again is steered toward at once. holdFrames 0 stops at once.
struct SteeringHold {
  long holdFrames = 0;
  long lostFrames = 0;   // processed frames in a row without a steering target
  int lastLeft = 0, lastRight = 0;  // the last command steered toward a target
};

struct HeldCommand {
  int left, right;
  bool holding;  // the last command repeated for a lost target
};

// This frame's command values: steering's toward a target when there is
// one, else the hold's.
HeldCommand holdCommand(SteeringHold& hold, bool targetSeen, int left, int right);

#endif

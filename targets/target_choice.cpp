/*
 * Picks the target to steer toward and settles the command when there is none. chooseTarget keeps
 * nothing between calls, so the caller passes the previous ID back in; holdCommand keeps its count
 * and last command in the caller's SteeringHold, and so expects one call per processed frame.
 */
#include "targets/target_choice.h"

#include <algorithm>

namespace {

// The largest target seen of signature (0: any), or -1.
int largestOf(const std::vector<TargetReport>& targets, int signature) {
  int best = -1;
  for (std::size_t k = 0; k < targets.size(); ++k) {
    const TargetReport& t = targets[k];
    if (t.lost != 0 || (signature != 0 && t.signature != signature)) continue;
    // Strictly greater keeps the earlier of equals: areas 40, 90, 90 give index 1.
    if (best < 0 || t.area > targets[static_cast<std::size_t>(best)].area) best = static_cast<int>(k);
  }
  return best;
}

bool allowed(const TargetChoice& choice, int signature) {
  return choice.signatures.empty() ||
         std::find(choice.signatures.begin(), choice.signatures.end(), signature) != choice.signatures.end();
}

}  // namespace

int chooseTarget(const std::vector<TargetReport>& targets, const TargetChoice& choice, long previousId) {
  // ID 0 marks reports without a tracker, so it must not match here.
  if (choice.rule == targetSticky && previousId > 0) {
    for (std::size_t k = 0; k < targets.size(); ++k) {
      const TargetReport& t = targets[k];
      if (t.id == previousId && t.lost == 0 && allowed(choice, t.signature)) return static_cast<int>(k);
    }
  }
  if (choice.signatures.empty()) return largestOf(targets, 0);
  for (const int signature : choice.signatures) {
    const int found = largestOf(targets, signature);
    if (found >= 0) return found;
  }
  return -1;
}

HeldCommand holdCommand(SteeringHold& hold, bool targetSeen, int left, int right) {
  if (targetSeen) {
    hold.lostFrames = 0;
    hold.lastLeft = left;
    hold.lastRight = right;
    return HeldCommand{left, right, false};
  }
  ++hold.lostFrames;
  // With holdFrames 2, the first two lost frames repeat the last command and the third gives 0, 0.
  if (hold.lostFrames <= hold.holdFrames) return HeldCommand{hold.lastLeft, hold.lastRight, true};
  return HeldCommand{0, 0, false};
}

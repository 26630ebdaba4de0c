#include "targets/target_tracker.h"

#include <algorithm>

namespace {

CvPoint2D64f predicted(const TargetTrack& t) {
  const double frames = static_cast<double>(t.last.lost + 1);
  return CvPoint2D64f{t.position.x + frames * t.velocity.x, t.position.y + frames * t.velocity.y};
}

// Every pair of one signature within its track's gate, nearest first, into
// state.pairs.
void pairWithinGates(TrackerState& state, const std::vector<TargetReport>& targets, const TrackerSettings& settings) {
  std::vector<TrackPairing>& pairs = state.pairs;
  pairs.clear();
  for (std::size_t t = 0; t < state.tracks.size(); ++t) {
    const TargetTrack& track = state.tracks[t];
    const CvPoint2D64f at = predicted(track);
    const double gate = settings.gate + settings.gateGrowth * static_cast<double>(track.last.lost);
    for (std::size_t k = 0; k < targets.size(); ++k) {
      if (targets[k].signature != track.last.signature) continue;
      const double dx = targets[k].centroid.x - at.x, dy = targets[k].centroid.y - at.y;
      const double d2 = dx * dx + dy * dy;
      if (d2 <= gate * gate) pairs.push_back(TrackPairing{d2, static_cast<int>(t), static_cast<int>(k)});
    }
  }
  // Ties go to the earlier track, then the earlier target: the same pairs
  // give the same IDs on every run.
  std::sort(pairs.begin(), pairs.end(), [](const TrackPairing& a, const TrackPairing& b) {
    if (a.distanceSquared != b.distanceSquared) return a.distanceSquared < b.distanceSquared;
    return a.track != b.track ? a.track < b.track : a.target < b.target;
  });
}

// The track follows its target: the step since it was last seen gives the
// velocity, averaged with the one before, unless the target's area is
// unlikely (joined with another, partly hidden), whose centroid moves
// otherwise than the target does: the track keeps its velocity then.
void follow(TargetTrack& track, TargetReport& target, const TrackerSettings& settings) {
  const double frames = static_cast<double>(track.last.lost + 1);
  const double ratio = track.last.area > 0 ? static_cast<double>(target.area) / track.last.area : 1.0;
  if (ratio >= settings.areaLow && ratio <= settings.areaHigh) {
    const CvPoint2D64f step = {(target.centroid.x - track.position.x) / frames,
                               (target.centroid.y - track.position.y) / frames};
    const double keep = track.last.age > 1 ? 0.5 : 0.0;
    track.velocity = CvPoint2D64f{keep * track.velocity.x + (1 - keep) * step.x,
                                  keep * track.velocity.y + (1 - keep) * step.y};
  }
  track.position = target.centroid;
  target.id = track.last.id;
  target.age = track.last.age + 1;
  target.lost = 0;
  track.last = target;
}

}  // namespace

std::vector<TargetReport> trackTargets(TrackerState& state, std::vector<TargetReport>& targets,
                                       const TrackerSettings& settings) {
  std::vector<char>& trackTaken = state.trackTaken;
  std::vector<char>& targetTaken = state.targetTaken;
  trackTaken.assign(state.tracks.size(), 0);
  targetTaken.assign(targets.size(), 0);
  pairWithinGates(state, targets, settings);
  for (const TrackPairing& p : state.pairs) {
    if (trackTaken[p.track] || targetTaken[p.target]) continue;
    trackTaken[p.track] = targetTaken[p.target] = 1;
    follow(state.tracks[p.track], targets[p.target], settings);
  }
  std::vector<TargetReport> missed;
  std::vector<TargetTrack>& kept = state.kept;
  kept.clear();
  for (std::size_t t = 0; t < state.tracks.size(); ++t) {
    TargetTrack& track = state.tracks[t];
    if (!trackTaken[t]) {
      // Its position stays where it was last seen; the prediction counts
      // the frames missed.
      if (++track.last.lost > settings.keepLost) continue;
      missed.push_back(track.last);
    }
    kept.push_back(track);
  }
  for (std::size_t k = 0; k < targets.size(); ++k) {
    if (targetTaken[k]) continue;
    TargetReport& target = targets[k];
    target.id = state.nextId++;
    target.age = 1;
    target.lost = 0;
    TargetTrack track;
    track.last = target;
    track.position = target.centroid;
    kept.push_back(track);
  }
  state.tracks.swap(kept);
  return missed;
}

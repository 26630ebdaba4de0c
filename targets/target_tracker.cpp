#include "targets/target_tracker.h"

#include <algorithm>
#include <cmath>

namespace {

// Rounds of the mutually nearest pairs before the rest is matched pair by pair.
const std::size_t mutualRounds = 3;

CvPoint2D64f predicted(const TargetTrack& t) {
  const double frames = static_cast<double>(t.last.lost + 1);
  return CvPoint2D64f{t.position.x + frames * t.velocity.x, t.position.y + frames * t.velocity.y};
}

// The pairs' order, nearest first; ties go to the earlier track, then the
// earlier target, so that the same pairs give the same IDs on every run.
bool before(const TrackPairing& a, const TrackPairing& b) {
  if (a.distanceSquared != b.distanceSquared) return a.distanceSquared < b.distanceSquared;
  return a.track != b.track ? a.track < b.track : a.target < b.target;
}

// The targets' places by signature, then by x, into state.byPlace.
void placeTargets(TrackerState& state, const std::vector<TargetReport>& targets) {
  std::vector<PlacedTarget>& byPlace = state.byPlace;
  byPlace.resize(targets.size());
  for (std::size_t k = 0; k < targets.size(); ++k) {
    const TargetReport& t = targets[k];
    byPlace[k] = PlacedTarget{t.signature, static_cast<int>(k), t.centroid.x, t.centroid.y};
  }
  std::sort(byPlace.begin(), byPlace.end(), [](const PlacedTarget& p, const PlacedTarget& q) {
    if (p.signature != q.signature) return p.signature < q.signature;
    return p.x != q.x ? p.x < q.x : p.index < q.index;
  });
}

// Calls visit(pair) for every pair of track t and an untaken target of its
// signature within the track's gate. Only the targets whose x lies within
// the gate are looked at.
template <typename Visit>
void forEachPairWithinGate(const TrackerState& state, std::size_t t, const TrackerSettings& settings, Visit visit) {
  const std::vector<PlacedTarget>& byPlace = state.byPlace;
  const TargetTrack& track = state.tracks[t];
  const int signature = track.last.signature;
  const CvPoint2D64f at = predicted(track);
  const double gate = settings.gate + settings.gateGrowth * static_cast<double>(track.last.lost);
  const double reach = std::fabs(gate);  // a pair within the gate is within it in x
  // The first target of the signature with x at least at.x - reach.
  std::vector<PlacedTarget>::const_iterator k =
      std::lower_bound(byPlace.begin(), byPlace.end(), 0, [&](const PlacedTarget& p, int) {
        return p.signature != signature ? p.signature < signature : !(p.x >= at.x - reach);
      });
  const double lastX = at.x + reach, gateSquared = gate * gate;
  for (; k != byPlace.end(); ++k) {
    if (k->signature != signature || k->x > lastX) break;
    // The strip's targets far above or below are ruled out on dy alone:
    // dx * dx + dy * dy is no less than dy * dy, so the test is exact.
    const double dy = k->y - at.y, dy2 = dy * dy;
    if (dy2 > gateSquared || state.targetTaken[static_cast<std::size_t>(k->index)]) continue;
    const double dx = k->x - at.x;
    const double d2 = dx * dx + dy2;
    if (d2 <= gateSquared) visit(TrackPairing{d2, static_cast<int>(t), k->index});
  }
}

// Every pair of an untaken track and an untaken target within the gate into
// state.pairs, track by track, each track's nearest first
// (state.trackPairs[t] is where track t's begin; one more entry at the end).
void pairWithinGates(TrackerState& state, const TrackerSettings& settings) {
  std::vector<TrackPairing>& pairs = state.pairs;
  pairs.clear();
  state.trackPairs.assign(state.tracks.size() + 1, 0);
  for (std::size_t t = 0; t < state.tracks.size(); ++t) {
    state.trackPairs[t] = pairs.size();
    if (state.trackTaken[t]) continue;
    forEachPairWithinGate(state, t, settings, [&](const TrackPairing& p) { pairs.push_back(p); });
    std::sort(pairs.begin() + static_cast<std::ptrdiff_t>(state.trackPairs[t]), pairs.end(), before);
  }
  state.trackPairs[state.tracks.size()] = pairs.size();
}

// No pair yet: a track and a target of -1.
const TrackPairing noPair = {0, -1, -1};

// One round of the matching on the untaken tracks and targets: each one's
// nearest pair (in the pairs' order), and every pair that is nearest for
// both its track and its target taken. Taking every pair nearest first
// would take such a pair too: every pair before it has another track and
// another target, so whatever it takes leaves both free, and after it the
// rest is matched as if the two were not there. Returns the pairs taken.
template <typename Match>
std::size_t matchMutuallyNearest(TrackerState& state, const TrackerSettings& settings, Match match) {
  std::vector<TrackPairing>& ofTrack = state.nearestOfTrack;
  std::vector<TrackPairing>& ofTarget = state.nearestOfTarget;
  ofTrack.assign(state.tracks.size(), noPair);
  ofTarget.assign(state.targetTaken.size(), noPair);
  for (std::size_t t = 0; t < state.tracks.size(); ++t) {
    if (state.trackTaken[t]) continue;
    forEachPairWithinGate(state, t, settings, [&](const TrackPairing& p) {
      if (ofTrack[t].track < 0 || before(p, ofTrack[t])) ofTrack[t] = p;
      TrackPairing& nearest = ofTarget[static_cast<std::size_t>(p.target)];
      if (nearest.track < 0 || before(p, nearest)) nearest = p;
    });
  }
  std::size_t taken = 0;
  for (const TrackPairing& p : ofTrack) {
    if (p.track >= 0 && ofTarget[static_cast<std::size_t>(p.target)].track == p.track) {
      match(p);
      ++taken;
    }
  }
  return taken;
}

// Matches tracks and targets as taking every pair nearest first would,
// skipping those whose track or target is taken, without ordering every
// pair: a heap holds each untaken track's nearest pair not yet ruled out,
// and the pair on top is always the next such pair in that order (a
// track's later pairs are no nearer than its first). Calls match(pair)
// for each pair taken.
template <typename Match>
void matchNearestFirst(TrackerState& state, Match match) {
  std::vector<TrackPairing>& heap = state.heap;
  heap.clear();
  std::vector<std::size_t>& next = state.nextPair;
  next.assign(state.trackPairs.begin(), state.trackPairs.end() - 1);
  auto later = [](const TrackPairing& a, const TrackPairing& b) { return before(b, a); };
  for (std::size_t t = 0; t < state.tracks.size(); ++t) {
    if (next[t] < state.trackPairs[t + 1]) heap.push_back(state.pairs[next[t]]);
  }
  std::make_heap(heap.begin(), heap.end(), later);
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), later);
    const TrackPairing p = heap.back();
    heap.pop_back();
    if (!state.targetTaken[static_cast<std::size_t>(p.target)]) {
      match(p);
      continue;
    }
    const std::size_t t = static_cast<std::size_t>(p.track);
    if (++next[t] < state.trackPairs[t + 1]) {
      heap.push_back(state.pairs[next[t]]);
      std::push_heap(heap.begin(), heap.end(), later);
    }
  }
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
  placeTargets(state, targets);
  auto match = [&](const TrackPairing& p) {
    trackTaken[p.track] = targetTaken[p.target] = 1;
    follow(state.tracks[p.track], targets[p.target], settings);
  };
  // Targets that moved less than their spacing are each their track's
  // nearest and the other way round: a round or two takes them all without
  // ordering any pairs. What a few rounds leave (chains of near pairs, each
  // round taking the first of them) is matched with every pair in order.
  bool settled = false;  // no pair left within a gate
  for (std::size_t round = 0; round < mutualRounds && !settled; ++round) {
    settled = matchMutuallyNearest(state, settings, match) == 0;
  }
  if (!settled) {
    pairWithinGates(state, settings);
    matchNearestFirst(state, match);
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

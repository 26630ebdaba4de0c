// Tracking IDs across processed frames: each frame's targets associated
// with the tracks of the frames before by predicted distance, within a
// signature, so that two targets of one colour that cross, or one hidden
// for a few frames, keep their IDs.
#ifndef HUEPILOT_TARGET_TRACKER_H
#define HUEPILOT_TARGET_TRACKER_H

#include <vector>

#include <opencv2/core/types_c.h>

#include "targets/target_report.h"

// One track: a target seen in earlier frames, with a constant-velocity
// model of its centroid (pixels per processed frame).
struct TargetTrack {
  TargetReport last;  // as last seen, with its id and age
  CvPoint2D64f position = {0, 0};
  CvPoint2D64f velocity = {0, 0};
};

struct TrackerSettings {
  double gate = 60;        // pixels from the prediction a target may lie, when seen last frame
  double gateGrowth = 20;  // pixels more per frame missed
  long keepLost = 10;      // frames a track is kept while missed
  // A target whose area is outside these multiples of its track's last is
  // taken to be joined with another or partly hidden: it keeps the track,
  // and the track keeps its velocity.
  double areaLow = 0.6, areaHigh = 1.6;
};

// A track and a target that may be the same, their distance squared.
struct TrackPairing {
  double distanceSquared;
  int track;
  int target;
};

// A target's place for the pairing: its signature and centroid beside its
// index, so that looking through the candidates reads a short record in
// order rather than a whole report through an index.
struct PlacedTarget {
  int signature;
  int index;
  double x, y;
};

struct TrackerState {
  std::vector<TargetTrack> tracks;
  long nextId = 1;
  // Scratch kept between frames, so that a frame allocates nothing once
  // the tracks are as many as they get.
  std::vector<TargetTrack> kept;
  std::vector<TrackPairing> pairs;  // track by track
  std::vector<std::size_t> trackPairs;  // where each track's pairs begin
  std::vector<TrackPairing> nearestOfTrack, nearestOfTarget;  // a round's nearest pairs
  std::vector<TrackPairing> heap;
  std::vector<std::size_t> nextPair;
  std::vector<PlacedTarget> byPlace;  // the targets by signature, then x
  std::vector<char> trackTaken, targetTaken;
};

// One processed frame. targets (seen in it; their id, age and lost are
// set here) are matched to tracks: pairs of one signature within the gate,
// nearest to the prediction first. A matched target takes its track's id
// and age + 1, a new one a new id and age 1. Tracks missed for more than
// keepLost frames end. Returns the tracks missed in this frame, as their
// last reports with lost set (frames missed in a row), for the outcome.
std::vector<TargetReport> trackTargets(TrackerState& state, std::vector<TargetReport>& targets,
                                       const TrackerSettings& settings = TrackerSettings());

#endif

// A file or an image sequence played as a live camera would give it
// (--realtime): each frame not before its time at the source's frame rate,
// with the time it was due as its capture time; and started over at its end
// (--loop), so that a clip drives for as long as one watches it.
#ifndef HUEPILOT_PLAYED_SOURCE_H
#define HUEPILOT_PLAYED_SOURCE_H

#include <functional>

// The options; both off: the file is read as fast as it goes, once.
struct PlaySettings {
  bool realtime = false;  // --realtime
  bool loop = false;      // --loop
};

// The rate of a source that reports none usable (an image sequence): the
// rate make-clip writes its clips at.
const double defaultPlayRate = 15.0;

// The clock the pace is kept on: monotonic seconds, and a pause. A seam,
// so that the pace is tested without waiting.
struct PlayClock {
  std::function<double()> now;
  std::function<void(double)> pause;
};

struct PlayState {
  PlaySettings settings;
  double rate = defaultPlayRate;  // frames per second
  double start = 0;               // when the first frame read was due
  long frames = 0;                // frames read so far
};

// The rate a source is played at: its own (sourceRate, frames per second)
// from 2 to 240, else defaultPlayRate.
double playRate(double sourceRate);

// Counts frames more read from the source (the skipped ones and the one
// kept). With --realtime, waits on clock until the last of them is due,
// the first frame read being due at once, and returns when it was due; NaN
// without.
double awaitPlayedFrames(PlayState& state, long frames, const PlayClock& clock);

#endif

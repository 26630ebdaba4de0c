#include "camera/played_source.h"

#include <cmath>

namespace {

const double lowestSourceRate = 2.0;
const double highestSourceRate = 240.0;

}  // namespace

double playRate(double sourceRate) {
  return sourceRate >= lowestSourceRate && sourceRate <= highestSourceRate ? sourceRate : defaultPlayRate;
}

double awaitPlayedFrames(PlayState& state, long frames, const PlayClock& clock) {
  if (!state.settings.realtime) return std::nan("");
  if (state.frames == 0) state.start = clock.now();
  state.frames += frames;
  const double due = state.start + static_cast<double>(state.frames - 1) / state.rate;
  const double now = clock.now();
  // A reader that fell a whole second behind (a slow disc, a stopped
  // process) starts its pace afresh instead of racing to catch up.
  if (now - due > 1.0) {
    state.start = now - static_cast<double>(state.frames - 1) / state.rate;
    return now;
  }
  if (due > now) clock.pause(due - now);
  return due;
}

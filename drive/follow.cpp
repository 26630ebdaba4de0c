#include "drive/follow.h"

#include <algorithm>
#include <cmath>

namespace {

const double pi = 3.14159265358979323846;

// Frames further apart than this give no derivative: the target was gone,
// or the source's clock jumped.
const double longestDerivativeGap = 1.0;

// The frame period the default speed gains are tuned for, and twice the
// response time of the vehicle they are tuned on (a 30 ms command delay and a
// 50 ms motor lag).
const double tunedPeriod = 1.0 / 30;
const double twiceVehicleResponse = 0.16;

double clampTo(double value, double limit) { return std::max(-limit, std::min(limit, value)); }

// A wheel value moved from previous by at most slew.
int slewed(double target, int previous, int slew) {
  const double moved = previous + clampTo(target - previous, slew);
  return static_cast<int>(std::lround(moved));
}

// A non-zero wheel value below the motors' stiction is raised to it.
int overStiction(int value, int minCommand) {
  if (value == 0 || std::abs(value) >= minCommand) return value;
  return value > 0 ? minCommand : -minCommand;
}

// The PD law's forward speed and turn, in wheel units, before the limits.
void pdSpeedAndTurn(const FollowSettings& settings, const FollowState& state, const FollowSighting& sighting,
                    double distanceError, double angle, double& speed, double& turn) {
  const double dt = sighting.time - state.lastTime;
  const bool derivative = state.haveLast && dt > 0 && dt <= longestDerivativeGap;
  const double distanceRate = derivative ? (distanceError - state.lastDistanceError) / dt : 0;
  const double angleRate = derivative ? (angle - state.lastAngle) / dt : 0;
  const double pace = settings.speedGainsFollowPace ? paceFactor(derivative ? dt : state.period) : 1.0;
  speed = std::abs(distanceError) < settings.distanceTolerance
              ? 0
              : pace * (settings.speedGain * distanceError + settings.speedDamping * distanceRate);
  // Standing, the smallest turn the motors make is a pulse of the stiction
  // floor for a whole period, several degrees at a slow pace: a wider band
  // keeps it from swinging to and fro across the target.
  const double angleBand = speed == 0 ? 2 * settings.angleTolerance : settings.angleTolerance;
  turn = std::abs(angle) < angleBand ? 0 : settings.turnGain * angle + settings.turnDamping * angleRate;
  if (distanceError < 0) {
    speed = std::min(speed, 0.0);  // closer than the distance to keep: back off or stand, never drive on
  }
}

// How much farther the target is than the distance to keep, as a share of
// it: the width to keep over the box's width, or the range over the
// distance to keep. A target without a range (cut by the picture's edge)
// counts as at the distance: the controller turns toward it and neither
// drives on nor backs off.
double relativeDistanceError(const FollowSettings& settings, const FollowSighting& sighting) {
  if (settings.followDistance > 0) return sighting.range > 0 ? sighting.range / settings.followDistance - 1.0 : 0.0;
  return settings.followWidth / std::max(sighting.boxWidth, 1.0) - 1.0;
}

WheelCommand followTarget(const FollowSettings& settings, FollowState& state, const FollowSighting& sighting) {
  const double angle = bearingDegrees(sighting.centreX, sighting.referenceX, sighting.frameWidth, settings.hfovDegrees);
  const double distanceError = relativeDistanceError(settings, sighting);
  double speed, turn;
  pdSpeedAndTurn(settings, state, sighting, distanceError, angle, speed, turn);
  turn = clampTo(turn, settings.maxSpeed);
  speed = clampTo(speed, settings.maxSpeed - std::abs(turn));  // the turn comes first
  WheelCommand command;
  command.left = overStiction(slewed(speed + turn, state.command.left, settings.slewPerFrame), settings.minCommand);
  command.right = overStiction(slewed(speed - turn, state.command.right, settings.slewPerFrame), settings.minCommand);
  const double dt = sighting.time - state.lastTime;
  if (state.haveLast && dt > 0 && dt <= longestDerivativeGap) state.period = dt;
  state.mode = followFollowing;
  state.haveLast = true;
  state.lastTime = sighting.time;
  state.lastDistanceError = distanceError;
  state.lastAngle = angle;
  state.lostFrames = 0;
  state.lastSide = angle > 0 ? 1 : (angle < 0 ? -1 : (state.lastSide == 0 ? 1 : state.lastSide));
  return command;
}

WheelCommand lostTarget(const FollowSettings& settings, FollowState& state, double time) {
  WheelCommand command;  // the stop command unless coasting or seeking
  state.haveLast = false;
  state.lostFrames += 1;
  if (state.lastSide == 0) {
    state.mode = followStopped;  // never seen: no side to seek toward
  } else if (state.lostFrames <= settings.hold) {
    if (state.mode != followCoasting) state.coastFrom = state.command;
    const double factor = std::pow(settings.coastDecay, static_cast<double>(state.lostFrames));
    command.left = static_cast<int>(std::lround(state.coastFrom.left * factor));
    command.right = static_cast<int>(std::lround(state.coastFrom.right * factor));
    state.mode = followCoasting;
  } else if (state.mode != followStopped) {
    if (state.mode != followSeeking) state.lostSince = time;
    const bool seeking = time - state.lostSince < settings.seekSeconds;
    if (seeking) {
      command.left = state.lastSide * settings.minCommand;  // the slowest turn the motors make
      command.right = -command.left;
    }
    state.mode = seeking ? followSeeking : followStopped;
  }
  return command;
}

}  // namespace

double bearingDegrees(double x, double referenceX, int frameWidth, double hfovDegrees) {
  const double focal = (frameWidth / 2.0) / std::tan(hfovDegrees * pi / 360.0);
  return std::atan((x - referenceX) / focal) * 180.0 / pi;
}

FollowSettings defaultFollowSettings() {
  FollowSettings settings;
  settings.speedGainsFollowPace = true;
  return settings;
}

double paceFactor(double period) {
  if (period <= tunedPeriod) return 1.0;
  return (tunedPeriod + twiceVehicleResponse) / (period + twiceVehicleResponse);
}

WheelCommand followStep(const FollowSettings& settings, FollowState& state, const FollowSighting& sighting) {
  const WheelCommand command =
      sighting.seen ? followTarget(settings, state, sighting) : lostTarget(settings, state, sighting.time);
  state.command = command;
  return command;
}

const char* followModeName(FollowMode mode, int side) {
  switch (mode) {
    case followFollowing:
      return "following";
    case followCoasting:
      return "coasting";
    case followSeeking:
      return side < 0 ? "seeking left" : "seeking right";
    case followStopped:
      return "stopped";
    case followNone:
      break;
  }
  return "none";
}

bool reportFollowMode(std::ostream& err, FollowMode before, const FollowState& state) {
  if (state.mode == before) return false;
  err << "follow: " << followModeName(state.mode, state.lastSide) << std::endl;
  return true;
}

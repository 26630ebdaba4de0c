// The follow controller: drives toward the steering target and holds a
// distance to it, from the target's box in each processed frame. Plain
// functions over a plain state record; the frame loop owns the record.
//
// Forward speed comes from the box's width against the width it has at the
// distance to keep, turn from the box centre's horizontal offset taken as an
// angle through the camera's horizontal field of view; both are PD laws whose
// derivatives use the frames' own times. Without a target the controller
// coasts on its last command, then seeks toward the side the target was
// last seen on, then stops.
#ifndef HUEPILOT_FOLLOW_H
#define HUEPILOT_FOLLOW_H

#include <ostream>

#include "common/camera_optics.h"  // the horizontal field of view's default

// The largest magnitude of a wheel value the motor controller takes.
const int maxWheelCommand = 230;

struct FollowSettings {
  double followWidth = 100;  // the box width, pixels, at the distance to keep
  double hfovDegrees = defaultHorizontalFovDegrees;
  int maxSpeed = 200;        // largest wheel value sent, 1 to maxWheelCommand
  int minCommand = 40;       // smallest non-zero wheel value: the motors' stiction
  int slewPerFrame = 60;     // largest change of a wheel value from one command to the next
  double speedGain = 1000;   // wheel units per unit of relative distance error
  double speedDamping = 100; // wheel units per unit of that error per second
  // True: the two speed gains above are the defaults, tuned for a loop that
  // steers on every frame of a 30 fps camera, and are lowered for a longer
  // period (see paceFactor). False: they are used as they are.
  bool speedGainsFollowPace = false;
  double turnGain = 3;       // wheel units per degree of bearing
  double turnDamping = 0.15;  // wheel units per degree per second
  double distanceTolerance = 0.02;  // relative distance error taken as none
  double angleTolerance = 1.0;      // bearing, degrees, taken as none
  long hold = 0;             // processed frames to coast on the last command
  double coastDecay = 0.9;   // the coasting command's factor per frame
  double seekSeconds = 4;    // the longest seek before stopping
};

enum FollowMode { followNone, followFollowing, followCoasting, followSeeking, followStopped };

struct WheelCommand {
  int left = 0;
  int right = 0;
};

struct FollowState {
  FollowMode mode = followNone;
  bool haveLast = false;        // the errors below belong to the last processed frame
  double lastTime = 0;          // its frame time, seconds
  double period = 0;            // the last time between two processed frames with the target, 0 none yet
  double lastDistanceError = 0;
  double lastAngle = 0;
  WheelCommand command;         // the last command sent
  WheelCommand coastFrom;       // the command coasting decays from
  long lostFrames = 0;          // processed frames without the target in a row
  double lostSince = 0;         // frame time the seek began
  int lastSide = 0;             // +1 right, -1 left of the reference, 0 never seen
};

// What one processed frame shows of the target.
struct FollowSighting {
  bool seen = false;
  double centreX = 0;     // the target's horizontal position, pixels
  double boxWidth = 0;    // its box's width, pixels
  double referenceX = 0;  // the column straight ahead
  int frameWidth = 0;
  double time = 0;        // the frame's time, seconds (any origin)
};

// The command line's settings before any option: the defaults, with the
// speed gains following the loop's pace.
FollowSettings defaultFollowSettings();

// The bearing of column x, degrees, positive to the right of referenceX.
double bearingDegrees(double x, double referenceX, int frameWidth, double hfovDegrees);

// The factor on the default speed gains for a loop whose processed frames
// come period seconds apart: (T0 + R) / (period + R), T0 a 30 fps camera's
// frame period, R twice the vehicle's response time. The loop's lag is half
// its period (each command is held that long) plus the vehicle's response;
// the gain a loop bears without overshoot falls as that lag grows. 1 when
// period is 0 (not known yet) or shorter than T0.
double paceFactor(double period);

// One processed frame: the next command, with state moved on.
WheelCommand followStep(const FollowSettings& settings, FollowState& state, const FollowSighting& sighting);

// "following", "coasting", "seeking left", "seeking right", "stopped".
const char* followModeName(FollowMode mode, int side);

// "follow: NAME" on err when the mode differs from before; true then.
bool reportFollowMode(std::ostream& err, FollowMode before, const FollowState& state);

#endif

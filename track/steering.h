// The steering law: from the chosen blob's centroid to a drive command.
#ifndef HUEPILOT_STEERING_H
#define HUEPILOT_STEERING_H

#include <cstddef>
#include <ostream>

#include <opencv2/core/types_c.h>

struct SteeringResult {
  float bearing;       // degrees from the reference point, 0 right, 90 below; in [0, 360]
  int integerBearing;  // bearing truncated toward zero
  int offset;          // 180 - integerBearing; traced as "l: offset, r: -offset"
  int left;            // command values: 0 and 0 in the dead zone,
  int right;           // otherwise opposite, magnitudes 61 to 230
};

// The default reference point of the bearing: the centre of a 640x480 frame.
const CvPoint2D64f defaultReferencePoint = {320.0, 240.0};

// The dead zone: a bearing whose truncation lies within deadZoneDegrees of
// 180 (170 to 190, both included) drives nowhere.
const int deadZoneDegrees = 10;
const int deadZoneLowDegrees = 180 - deadZoneDegrees;
const int deadZoneHighDegrees = 180 + deadZoneDegrees;

// Bearing of the centroid seen from the fixed point (320, 240), whatever the
// frame's real size, and the command that steers toward it.
SteeringResult steeringLaw(CvPoint2D64f centroid);
// The same, with the bearing seen from reference instead.
SteeringResult steeringLaw(CvPoint2D64f centroid, CvPoint2D64f reference);

// The reference point at the centre of a frame of width x height: half the
// width and half the height, so a 640x480 frame gives (320, 240), the
// default point (for odd sizes, a half-pixel value such as 200.5).
CvPoint2D64f frameCentre(int width, int height);

// "reference point: X, Y", the start-up line of a chosen reference point.
void reportReferencePoint(std::ostream& out, CvPoint2D64f reference);

// The three debug trace lines of one steered blob, each flushed.
void traceSteering(std::ostream& out, CvPoint2D64f centroid, const SteeringResult& result);

#endif

/*
 * Converts a centroid's direction from the reference point into a bearing, then into a pair of
 * opposite command values. The law keeps no state, so equal inputs give equal commands.
 */
#include "track/steering.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// 180 / 3.1415: degrees per radian with pi taken as 3.1415, so a target
// straight left of the reference point reads 180.005.
const double degreesPerRadian = 57.297469361769856;
// Added to the offset's magnitude outside the dead zone, so the smallest turn is 11 + 50 = 61.
const int turnOffset = 50;

}  // namespace

SteeringResult steeringLaw(CvPoint2D64f centroid) { return steeringLaw(centroid, defaultReferencePoint); }

SteeringResult steeringLaw(CvPoint2D64f centroid, CvPoint2D64f reference) {
  const double dx = centroid.x - reference.x;
  const double dy = centroid.y - reference.y;
  // A centroid exactly on the reference gives atan2(0, 0) = 0, hence offset 180 and left 230.
  const double theta = std::atan2(dy, dx);

  SteeringResult result;
  result.bearing = static_cast<float>(theta * degreesPerRadian);
  if (result.bearing < 0) {
    // In single precision: a bearing a hair below 0 wraps to exactly 360.
    result.bearing = static_cast<float>(result.bearing + 360.0f);
  }
  // Truncation makes the dead zone lopsided: 169.9 becomes 169, offset 11, and turns with left 61,
  // while 190.9 becomes 190, offset -10, and stays at zero.
  result.integerBearing = static_cast<int>(result.bearing);
  result.offset = 180 - result.integerBearing;

  if (std::abs(result.offset) <= deadZoneDegrees) {
    result.left = 0;
  } else if (result.offset > 0) {
    result.left = result.offset + turnOffset;
  } else {
    result.left = result.offset - turnOffset;
  }
  result.right = -result.left;
  return result;
}

CvPoint2D64f frameCentre(int width, int height) {
  const CvPoint2D64f centre = {width / 2.0, height / 2.0};
  return centre;
}

void reportReferencePoint(std::ostream& out, CvPoint2D64f reference) {
  out << "reference point: " << reference.x << ", " << reference.y << std::endl;
}

void traceSteering(std::ostream& out, CvPoint2D64f centroid, const SteeringResult& result) {
  out << "center-x: " << centroid.x << " center-y: " << centroid.y << std::endl;
  out << "angle = " << result.bearing << std::endl;
  out << "l: " << result.offset << ", r: " << -result.offset << std::endl;
}

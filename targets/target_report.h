// One target of a frame, as every consumer of the targets sees it: the
// tracker, the steering target's choice, the page's marks and every output.
#ifndef HUEPILOT_TARGET_REPORT_H
#define HUEPILOT_TARGET_REPORT_H

#include <opencv2/core/types_c.h>

// A blob of one colour signature after the filters, with what the tracker
// knows of it across frames.
struct TargetReport {
  int signature = 1;       // 1 the positional window, 2 the first --signature, ...; a colour code's number
  long id = 0;             // tracking ID, kept across frames (0 where no tracker ran)
  long age = 0;            // processed frames it has been seen in
  long lost = 0;           // processed frames missed in a row (0 when seen in this one)
  CvPoint2D64f centroid = {0, 0};
  unsigned int area = 0;
  int minx = 0, miny = 0, maxx = 0, maxy = 0;  // its box, inclusive
  double fullness = 0;     // area / box area
  double aspect = 0;       // box width / box height
  double angle = 0;        // orientation, degrees
  double bearing = 0;      // as the steering law measures it from the reference point
  // A colour code (targets/colour_codes.h): its number, the tags'
  // signatures as octal digits (0 for a single colour), and its angle,
  // degrees counter-clockwise in the picture from the first tag to the last.
  int code = 0;
  int codeAngle = 0;
};

#endif

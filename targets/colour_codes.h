// Colour codes: two to five tags of signatures marked for codes, lying
// close together, read as one object with an identity (the tags'
// signatures as octal digits) and an orientation.
#ifndef HUEPILOT_COLOUR_CODES_H
#define HUEPILOT_COLOUR_CODES_H

#include <string>
#include <vector>

#include <opencv2/core/types_c.h>

#include "blob.h"
#include "targets/target_report.h"

const int fewestCodeTags = 2;
const int mostCodeTags = 5;
// Two tags are close when the gap between their boxes, across and down, is
// at most this share of the smaller tag's size (the mean of its box's width
// and height): the strip between two tags glued side by side, which the
// colour windows and the smoothing leave out, is well within it, while
// tags of two codes a tag's width apart stay two codes.
const double codeGapShare = 0.5;

// A code among a frame's targets: its tags (indices into the targets) in
// reading order, its number and its angle.
struct ColourCode {
  std::vector<int> tags;
  int number = 0;
  int angle = 0;  // degrees, -180 to 180, counter-clockwise in the picture, truncated
};

// The number of tags' signatures read in this order, as octal digits.
int colourCodeNumber(const std::vector<int>& signatures);

// A code number as users write it, its octal digits ("12" for 10).
std::string colourCodeText(int number);

// Whether two tags' boxes lie close enough to be of one code.
bool tagsClose(const TargetReport& a, const TargetReport& b);

// The codes among targets: the targets seen whose signature is marked are
// tags; tags linked by closeness form a code when they are 2 to 5. Each
// code's tags are read along the line through them that the tags' centres
// lie along most (their principal axis), in the direction that gives the
// smaller number; its angle is that of the direction from its first tag
// to its last. Tags in no code are left out.
std::vector<ColourCode> findColourCodes(const std::vector<TargetReport>& targets, const std::vector<int>& marked);

// A code's record: the union of its tags' pixels, whose raw moments are
// the sums of theirs, with the union of their boxes.
CvBlob colourCodeBlob(const ColourCode& code, const std::vector<const CvBlob*>& records);

#endif

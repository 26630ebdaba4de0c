// The targets drawn on a picture: every signature's targets with their
// tracking IDs, and colour codes with their angle. The tuning page's overlay
// and the debug snapshot of a run with several signatures draw the same
// marks.
#ifndef HUEPILOT_TARGET_MARKS_H
#define HUEPILOT_TARGET_MARKS_H

#include <vector>

#include <opencv2/core.hpp>

#include "targets/target_report.h"
#include "track/colour_window.h"

// The middle colour of a window, blue-green-red: the middle of its hue arc,
// saturation range and value range (bounds above the channel's highest
// taken as the highest). Black for a window that matches nothing.
cv::Vec3b windowMiddleColour(const ColourWindow& window);

// Draws each target seen in this frame (lost 0) on overlay: its box, five
// pixels outside the blob's (beyond the chosen blob's box), and its tracking ID above it, in the middle
// colour of its signature's window (windows[signature - 1]); a colour code
// in white, with an arrow along its angle and its number and angle above.
void drawTargetMarks(cv::Mat& overlay, const std::vector<TargetReport>& targets,
                     const std::vector<ColourWindow>& windows);

#endif

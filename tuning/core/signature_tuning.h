// Tuning several colour signatures from a picture: a window widened to take
// a region's colours or narrowed to leave them out, each window's swatch
// colour, and the marks of every target on the page's overlay.
#ifndef HUEPILOT_SIGNATURE_TUNING_H
#define HUEPILOT_SIGNATURE_TUNING_H

#include <vector>

#include <opencv2/core.hpp>

#include "track/colour_window.h"
#include "targets/target_report.h"

// The smallest window that holds both window and regionWindow: per channel
// the range from the lower minimum to the higher maximum, the hue as the
// shortest arc of the circle holding both hue arcs (it wraps, hueWrap set,
// when that arc crosses 0/180). A window that matches nothing gives
// regionWindow.
ColourWindow windowAddingRegion(const ColourWindow& window, const ColourWindow& regionWindow);

// window narrowed in one channel so that it holds none of regionWindow's
// colours: of hue, saturation and value, the channel whose longest range
// outside regionWindow's keeps the largest share of window's own range
// (the first in that order on a tie); that range becomes the channel's. A
// pixel then passes only with that channel outside the region's, whatever
// its other channels. False, window left as it is, when regionWindow holds
// the whole of window's range in every channel: no single range excludes it.
bool windowWithoutRegion(ColourWindow& window, const ColourWindow& regionWindow);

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

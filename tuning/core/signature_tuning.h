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

#endif

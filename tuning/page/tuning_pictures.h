// The pictures every viewer of the tuning page sees for one processed frame:
// the rendered frame with the tuning marks, and the mask, each encoded once
// as JPEG. Both frame sources (huepilot-tune's capture thread and huepilot's
// live feed) publish them through this.
#ifndef HUEPILOT_TUNING_PICTURES_H
#define HUEPILOT_TUNING_PICTURES_H

#include <opencv2/core.hpp>

#include "tuning/page/tuning_feed.h"
#include "tuning/core/tuning.h"

// Draws result's marks into overlay (a copy of the pipeline's working image,
// which it changes) and sets published's overlayJpeg, maskJpeg, blobCount and
// command from it, the mask and result. May throw cv::Exception.
void encodeTuningPictures(cv::Mat& overlay, const cv::Mat& mask, const TuningResult& result,
                          TuningFrame& published);

#endif

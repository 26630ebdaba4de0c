// The pictures every viewer of the tuning page sees for one processed frame:
// the rendered frame with the tuning marks, and the mask, each encoded once
// as JPEG. Both frame sources (huepilot-tune's capture thread and huepilot's
// live feed) publish them through this.
#ifndef HUEPILOT_TUNING_PICTURES_H
#define HUEPILOT_TUNING_PICTURES_H

#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "tuning/page/tuning_feed.h"
#include "tuning/core/tuning.h"

// Draws result's marks into overlay (a copy of the pipeline's working image,
// which it changes) and sets published's overlayJpeg, maskJpeg, blobCount and
// command from it, the mask and result. May throw cv::Exception.
void encodeTuningPictures(cv::Mat& overlay, const cv::Mat& mask, const TuningResult& result,
                          TuningFrame& published);

// With several signatures (windows[k] signature k + 1's), what the page
// shows of each beyond signature 1: the mask of picture (the frame as
// grabbed) through each window from signature 2 on, on the one-window road,
// which gives each signature's blobs exactly (published's
// signatureMaskJpegs), tested in region only (the run's --region, empty for
// the whole frame) as the loop tests it, and how many targets each
// signature saw (signatureTargets). roads are the caller's, kept from
// frame to frame ([k] signature k + 2's). May throw cv::Exception.
void publishSignatureViews(std::vector<std::unique_ptr<FramePipeline>>& roads, const cv::Mat& picture,
                           const cv::Rect& region, const std::vector<ColourWindow>& windows,
                           const std::vector<TargetReport>& targets, TuningFrame& published);

#endif

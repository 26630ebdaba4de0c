// The steps of huepilot's start that need nothing of the program's own
// globals: the warnings before the run, the camera opened and reported, the
// first frame's set-up, the statistics.
#ifndef HUEPILOT_RUN_START_H
#define HUEPILOT_RUN_START_H

#include <opencv2/core.hpp>

#include "apps/huepilot/frame_stats.h"
#include "apps/huepilot/options.h"
#include "camera/camera.h"
#include "camera/frame_feed.h"
#include "frame/frame_outcome.h"
#include "frame/frame_unit.h"
#include "track/frame_pipeline.h"

// Before the run, where a person reads: what the seven values will do, and
// the network a closed service lacks.
void warnOfSettings(const CommandLine& options);

// Opens the camera and asks it for the format given, then prints the
// start-up lines. The status to end with, with one line, when a pipeline
// did not open or start; 0 when the camera opened.
int openCameraAndReport(Camera& camera, const CommandLine& options);

// Reads the first frame, which only sizes the working images, and sets up
// what depends on its size. The status to end with, or 0.
int startFromFirstFrame(FrameFeed& feed, FramePipeline& pipeline, FrameUnitSettings& unit, const CommandLine& options,
                        cv::Mat& frame, CvPoint2D64f& reference);

// --stats, its consumer added to consumers.
void startStatistics(FrameStats& stats, const CommandLine& options, FrameConsumers& consumers);

#endif

// huepilot's camera options: the source, the format and controls asked
// for, and the watch of a camera that stalls.
#ifndef HUEPILOT_CAMERA_OPTIONS_H
#define HUEPILOT_CAMERA_OPTIONS_H

#include <string>

#include "apps/huepilot/options.h"
#include "common/option_engine.h"

// --camera SOURCE: a plain non-negative integer is a device index, anything
// else a device path, video file or image-sequence pattern.
ParseOutcome applyCamera(CommandLine& options, char** values, std::string&);

// --size WxH, each 1 to 65535 pixels.
ParseOutcome applySize(CommandLine& options, char** values, std::string& problem);
ParseOutcome applyFps(CommandLine& options, char** values, std::string& problem);
ParseOutcome applyFourcc(CommandLine& options, char** values, std::string& problem);
ParseOutcome applyCameraApi(CommandLine& options, char** values, std::string& problem);

// --camera-control NAME=VALUE, repeatable; controls are set in the order
// given.
ParseOutcome applyCameraControl(CommandLine& options, char** values, std::string& problem);
ParseOutcome applyCameraTimeout(CommandLine& options, char** values, std::string& problem);
ParseOutcome applyReopenCamera(CommandLine& options, char**, std::string&);
// --realtime, --loop: a video file or image sequence played as a camera.
ParseOutcome applyRealtime(CommandLine& options, char**, std::string&);
ParseOutcome applyLoop(CommandLine& options, char**, std::string&);

#endif

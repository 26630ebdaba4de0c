// huepilot's options of the drive: the turning law or the follow
// controller, the frames processed, the follow controller's settings.
#ifndef HUEPILOT_FOLLOW_OPTIONS_H
#define HUEPILOT_FOLLOW_OPTIONS_H

#include <string>

#include "apps/huepilot/options.h"
#include "common/option_engine.h"
#include "drive/follow.h"
#include "frame/frame_unit.h"

// How every frame is processed, from options.
FrameUnitSettings frameUnitSettings(const CommandLine& options);

// The values the number options take: their readers keep them, and --help
// shows those it names.
const OptionRange everyRange = {1, 1000};
const OptionRange maxSpeedRange = {1, maxWheelCommand};
const OptionRange minCommandRange = {0, maxWheelCommand};
const OptionRange slewRange = {1, maxWheelCommand};

ParseOutcome applyDrive(CommandLine& options, char** values, std::string& problem);
ParseOutcome applyEvery(CommandLine& options, char** values, std::string& problem);
ParseOutcome applyMaxSpeed(CommandLine& options, char** values, std::string& problem);
ParseOutcome applyMinCommand(CommandLine& options, char** values, std::string& problem);
ParseOutcome applySlew(CommandLine& options, char** values, std::string& problem);
ParseOutcome applyFollowWidth(CommandLine& options, char** values, std::string& problem);
ParseOutcome applySeekSeconds(CommandLine& options, char** values, std::string& problem);
ParseOutcome applySpeedGain(CommandLine& options, char** values, std::string& problem);
ParseOutcome applySpeedDamping(CommandLine& options, char** values, std::string& problem);
ParseOutcome applyTurnGain(CommandLine& options, char** values, std::string& problem);
ParseOutcome applyTurnDamping(CommandLine& options, char** values, std::string& problem);

#endif

// One processed frame's drive command: from the follow controller or the
// turning law, formatted once and sent to the drive link.
#ifndef HUEPILOT_DRIVE_FRAME_H
#define HUEPILOT_DRIVE_FRAME_H

#include <string>

#include <opencv2/core/types_c.h>

#include "drive/follow.h"
#include "track/tracking.h"

// How the frames are driven: the turning law, or the follow controller with
// its settings; trace prints the turning law's debug line.
struct DriveSettings {
  bool follow = false;
  FollowSettings followSettings = defaultFollowSettings();
  bool trace = false;
};

// Where a command goes on its way to the line: the buffer it is formatted
// into (driveCommandSize bytes) and the count of bytes the line took. The
// program passes its own command buffer and count, which the tracking loop
// names as program-wide values.
struct CommandSlot {
  char* text;
  int* written;
};

// The follow controller's memory across frames.
struct DriveMemory {
  FollowState follow;
  bool decided = false;  // whether the source stamps its frames is known
  bool stamped = false;  // it does: the controller runs on the source's clock
};

// The controller's time of a frame: the source's own stamp where the source
// gives stamps, else the time the frame's processing began.
double followTime(DriveMemory& memory, double streamTime, double start);

// What the follow controller sees of a frame's decision.
FollowSighting sightingOf(const FrameDecision& decision, CvPoint2D64f reference, int frameWidth, double time);

// The frame's command, from the follow controller (its state changes
// reported on standard error) or the turning law (with --hold's repeated
// command in the decision), formatted into slot and sent; text is the
// command without its line end. True when the line took it whole.
bool driveFrame(const FrameDecision& decision, const DriveSettings& settings, DriveMemory& memory,
                const FollowSighting& sighting, CommandSlot slot, std::string& text);

#endif

#include "drive/drive_frame.h"

#include <cmath>
#include <iostream>

#include "common/error_lines.h"
#include "drive_line/drive_command.h"
#include "drive_line/drive_link.h"
#include "track/steering.h"

namespace {

// Formats the command into slot and hands it to the drive link, within the
// usual 6 ms budget (drive_link.h); true when the line took it whole.
bool sendCommand(CommandSlot slot, int left, int right, std::string& text) {
  const std::size_t length = formatDriveCommand(slot.text, left, right);
  *slot.written = sendFrameCommand(slot.text, static_cast<int>(length));
  text = driveCommandText(slot.text, length);
  return *slot.written == static_cast<int>(length);
}

// The turning law's command: toward the chosen blob, or the stop command
// when there is none.
bool steerToward(const FrameDecision& decision, bool trace, CommandSlot slot, std::string& text) {
  if (decision.chosen != NULL && trace) {
    traceSteering(std::cout, decision.chosen->centroid, decision.steering);
    std::cout.clear();  // a trace into a closed pipe is dropped; later ones are tried again
  }
  return sendCommand(slot, decision.steering.left, decision.steering.right, text);
}

}  // namespace

double followTime(DriveMemory& memory, double streamTime, double start) {
  if (!memory.decided) {
    memory.stamped = std::isfinite(streamTime);
    memory.decided = true;
  }
  return memory.stamped && std::isfinite(streamTime) ? streamTime : start;
}

FollowSighting sightingOf(const FrameDecision& decision, CvPoint2D64f reference, int frameWidth, double time) {
  FollowSighting sighting;
  sighting.seen = decision.chosen != NULL;
  if (sighting.seen) {
    sighting.centreX = decision.chosen->centroid.x;
    sighting.boxWidth = static_cast<double>(decision.chosen->maxx - decision.chosen->minx + 1);
  }
  sighting.referenceX = reference.x;
  sighting.frameWidth = frameWidth;
  sighting.time = time;
  return sighting;
}

bool driveFrame(const FrameDecision& decision, const DriveSettings& settings, DriveMemory& memory,
                const FollowSighting& sighting, CommandSlot slot, std::string& text) {
  if (!settings.follow) return steerToward(decision, settings.trace, slot, text);
  const FollowMode before = memory.follow.mode;
  const WheelCommand wheels = followStep(settings.followSettings, memory.follow, sighting);
  reportFollowMode(errorLineStream(), before, memory.follow);
  return sendCommand(slot, wheels.left, wheels.right, text);
}

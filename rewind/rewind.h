// The rewind (--rewind SECONDS): the processed frames of the last seconds
// of a run kept in memory, each with its window and drive command, and
// saved as a folder that replays through huepilot (rewind_folder.h) on
// SIGUSR1, on requestRewindSave(), and at the end of the run with
// --rewind-on-exit.
//
// The frame loop only copies each processed frame into a hand-over slot; a
// recorder thread compresses it into the memory, a saver thread writes the
// saves. Neither the compression nor the disk ever delays a command: a frame
// that arrives while the recorder is still busy with the last one is left
// out of the recording.
#ifndef HUEPILOT_REWIND_H
#define HUEPILOT_REWIND_H

#include <opencv2/core.hpp>

#include "frame/frame_outcome.h"
#include "rewind/rewind_settings.h"

// Starts the recording when settings ask for one (--rewind): the recorder and
// saver threads, with every signal blocked in them, SIGUSR1 as a save
// request, the removal of temporaries an ended run left in the rewind
// directory, and keepForRewind added to consumers. Without --rewind does
// nothing, and SIGUSR1 keeps its default action. Call it once, from the
// main thread, before the camera opens.
void startRewind(const RewindSettings& settings, FrameConsumers& consumers);

// The way out waits at most this long for the rewind's saves, in all: with
// the serial line's wait (0.5 s) it stays well within the 90 s a service
// manager gives a stop (systemd's default stop timeout, which the service
// keeps), after which the process would be killed mid-save.
const double rewindExitWaitSeconds = 60;

// The rewind's part of the way out, for installExitHandling's last work
// while a recording runs, else NULL: it waits for a save in progress and,
// with --rewind-on-exit, for the frame being compressed, then saves once
// more (within rewindExitWaitSeconds in all).
void (*rewindExitWork())();

// A frame's consumer: hands the processed frame (as grabbed), the window and
// area bounds its pipeline processed it with, and the drive command sent for
// it (its text and whether the line took it whole) to the recorder. Never
// blocks: while the recorder is busy the frame is left out. Does nothing
// when no recording runs.
void keepForRewind(const FrameOutcome& outcome);

// Asks for a save of the frames kept, which the saver thread writes. When a
// save is already asked for or running, reports so with one line on
// standard error and returns false; false too when no recording runs. Async-signal-safe,
// from any thread.
bool requestRewindSave();

#endif

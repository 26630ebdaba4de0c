// huepilot's tuning page and kept window read from its command line.
#ifndef HUEPILOT_PAGE_OPTIONS_H
#define HUEPILOT_PAGE_OPTIONS_H

#include "apps/huepilot/options.h"
#include "camera/control_mailbox.h"
#include "frame/frame_outcome.h"
#include "track/window_mailbox.h"
#include "tuning/page/live_tuning.h"

// The page's settings from --serve, --serve-required, --settings-file,
// the windows (the positional one, then --signature's), the camera, the
// tracking options and --rewind.
LivePageSettings livePageSettings(const CommandLine& options);

// startLiveTuning with the command line's settings; a window kept in the
// settings file replaces the command line's own, and its signatures theirs,
// before the rest of the run reads them. False: start-up ends.
bool startLivePage(CommandLine& options, WindowMailbox& windows, ControlMailbox& controls,
                   FrameConsumers& consumers);

#endif

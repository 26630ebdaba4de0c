/*
 * Copies the command line into the page's settings, lets start-up alter that copy, then writes its
 * windows and region back into the options.
 */
#include "apps/huepilot/page_options.h"

#include <string>

#include "track/signature_frame.h"
#include "tuning/page/tuning_feed.h"

LivePageSettings livePageSettings(const CommandLine& options) {
  LivePageSettings page;
  page.serve = options.serve;
  page.serveAddress = options.serveAddress;
  page.servePort = options.servePort;
  page.serveRequired = options.serveRequired;
  page.settingsFile = options.settingsFile;
  page.windows = allWindows(options.tracking.window, options.targets.signatures);
  page.camera = options.cameraIndex >= 0 ? std::to_string(options.cameraIndex) : options.cameraName;
  page.trackerOptions = trackerOptions(options.tracking);
  page.region = options.tracking.region;
  page.rewind = options.rewindSeconds > 0;
  return page;
}

bool startLivePage(CommandLine& options, WindowMailbox& windows, ControlMailbox& controls,
                   FrameConsumers& consumers) {
  LivePageSettings page = livePageSettings(options);
  // A failed start returns before any option is overwritten.
  if (!startLiveTuning(page, windows, controls, consumers)) return false;
  // Index 0 is the positional window and the rest are signatures, so the list must hold at least
  // one entry here.
  options.tracking.window = page.windows[0];
  options.targets.signatures.assign(page.windows.begin() + 1, page.windows.end());
  // Must precede the overwrite of tracking.region, or regionKept would always be false and the
  // given region lost.
  options.regionKept = page.region != options.tracking.region;
  options.givenRegion = options.tracking.region;
  options.tracking.region = page.region;
  return true;
}

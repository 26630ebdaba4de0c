/*
 * Reads the values of --ref and --region into TrackingSettings; applyRef and applyRegion turn the
 * answer into a ParseOutcome.
 */
#include "apps/huepilot/tracking_options.h"

bool readReferenceOption(const char* value, TrackingSettings& settings, std::string& problem) {
  bool centre;
  if (!parseReferencePoint(value, centre, settings.referencePoint)) {
    problem = "--ref: not X,Y or center: " + quoted(value);
    return false;
  }
  // Set after the parse succeeds, so a refused value leaves the kind unchanged.
  settings.referenceKind = centre ? referenceFrameCentre : referenceFixed;
  return true;
}

bool readRegionOption(const char* value, TrackingSettings& settings, std::string& problem) {
  if (!parseRegion(value, settings.region)) {
    problem = "--region: not X,Y,W,H in whole pixels with W and H at least 1: " + quoted(value);
    return false;
  }
  return true;
}

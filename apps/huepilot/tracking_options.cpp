#include "apps/huepilot/tracking_options.h"

bool readReferenceOption(const char* value, TrackingSettings& settings, std::string& problem) {
  bool centre;
  if (!parseReferencePoint(value, centre, settings.referencePoint)) {
    problem = "--ref: not X,Y or center: " + quoted(value);
    return false;
  }
  settings.referenceKind = centre ? referenceFrameCentre : referenceFixed;
  return true;
}

// huepilot's options of the tracking settings, which huepilot-tune takes as
// huepilot does: the appliers of --hue-wrap, --min-area, --max-area, --ref
// and --region for the option table of a command line Line that holds a
// TrackingSettings tracking and a bool areaGiven (set by --min-area and
// --max-area).
#ifndef HUEPILOT_TRACKING_OPTIONS_H
#define HUEPILOT_TRACKING_OPTIONS_H

#include <string>

#include "common/option_engine.h"
#include "common/option_values.h"
#include "track/tracking.h"

// --ref X,Y (two numbers, fractions allowed) or --ref center, into
// settings; false, with problem set, for anything else.
bool readReferenceOption(const char* value, TrackingSettings& settings, std::string& problem);

template <typename Line>
ParseOutcome applyHueWrap(Line& line, char**, std::string&) {
  line.tracking.window.hueWrap = true;
  return parseRun;
}

// An area bound in pixels: 0 to 4294967295.
template <typename Line>
ParseOutcome applyMinArea(Line& line, char** values, std::string& problem) {
  if (!readAreaBound("--min-area", values[0], line.tracking.minArea, problem)) return parseError;
  line.areaGiven = true;
  return parseRun;
}

template <typename Line>
ParseOutcome applyMaxArea(Line& line, char** values, std::string& problem) {
  if (!readAreaBound("--max-area", values[0], line.tracking.maxArea, problem)) return parseError;
  line.areaGiven = true;
  return parseRun;
}

// --region X,Y,W,H: the part of the frame tested.
bool readRegionOption(const char* value, TrackingSettings& settings, std::string& problem);

template <typename Line>
ParseOutcome applyRegion(Line& line, char** values, std::string& problem) {
  return readRegionOption(values[0], line.tracking, problem) ? parseRun : parseError;
}

template <typename Line>
ParseOutcome applyRef(Line& line, char** values, std::string& problem) {
  return readReferenceOption(values[0], line.tracking, problem) ? parseRun : parseError;
}

#endif

// The values of the options of several targets: --signature, --min-fullness,
// --aspect, --target, --target-signature, --colour-code and --hold, read into
// TargetSettings; each false, with problem set to one line, for a value it
// does not take.
#ifndef HUEPILOT_TARGET_OPTIONS_H
#define HUEPILOT_TARGET_OPTIONS_H

#include <string>

#include "targets/frame_targets.h"

// --signature hMin,hMax,sMin,sMax,vMin,vMax: one more window, which wraps
// round the hue circle when hMin lies above hMax; 8 windows in all at most.
bool readSignatureOption(const char* value, TargetSettings& settings, std::string& problem);
bool readMinFullnessOption(const char* value, TargetSettings& settings, std::string& problem);  // 0 to 1
bool readAspectOption(const char* value, TargetSettings& settings, std::string& problem);       // MIN,MAX
bool readTargetOption(const char* value, TargetSettings& settings, std::string& problem);       // largest|sticky
// N[,M...]: signatures 1 to 8, and colour codes in octal (12: code 10).
bool readTargetSignatureOption(const char* value, TargetSettings& settings, std::string& problem);
// --colour-code N[,M...]: the signatures 1 to 7 whose blobs are code tags.
bool readColourCodeOption(const char* value, TargetSettings& settings, std::string& problem);
bool readHoldOption(const char* value, TargetSettings& settings, std::string& problem);         // frames

// After every option: the signatures --target-signature and --colour-code
// name exist, and a code's tags are marked.
bool checkTargetSettings(const TargetSettings& settings, std::string& problem);

// The start-up lines of the settings given; nothing without them.
void reportTargetSettings(std::ostream& out, const TargetSettings& settings);

// The settings as huepilot's options give them, each followed by a space
// ("--signature 100,120,150,255,120,255 --hold 3 "); empty without them.
std::string targetSettingsArguments(const TargetSettings& settings);

#endif

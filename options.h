// Command line: options first, then the seven integers
// hMin hMax sMin sMax vMin vMax debugMode.
#ifndef HUEPILOT_OPTIONS_H
#define HUEPILOT_OPTIONS_H

#include <ostream>
#include <string>

struct CommandLine {
  // The camera: a device index when cameraIndex >= 0, else cameraName
  // (a device path, a video file, an image-sequence pattern).
  int cameraIndex;
  std::string cameraName;
  char* serialPath;      // an argv element, or NULL for the default device
  unsigned int baudCode;  // terminal speed code, such as B230400
  // hMin, hMax, sMin, sMax, vMin, vMax; -1 stands for 4294967295.
  unsigned int bounds[6];
  int debugMode;  // debug output when 1
};

enum ParseOutcome { parseRun, parseHelp, parseVersion, parseError };

// Fills line from argv. On parseError, problem holds a one-line description.
ParseOutcome parseCommandLine(int argc, char** argv, CommandLine& line, std::string& problem);

// The terminal speed code for a rate in bits per second, or 0 when the
// terminal interface has none.
unsigned int baudCodeForRate(long bitsPerSecond);

const char* usageLine();
void printHelp(std::ostream& out);

#endif

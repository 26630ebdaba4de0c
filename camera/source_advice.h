// What to try when a camera source did not open: the one line of advice
// that follows the start-up report of a source that gives no frame.
#ifndef HUEPILOT_SOURCE_ADVICE_H
#define HUEPILOT_SOURCE_ADVICE_H

#include <string>

// The source (a device index when index >= 0, else name: a device path, a
// video file, an image-sequence pattern) named, said not to have opened,
// and what to try for its kind: a laptop's own camera is index 0, a device
// path that does not exist is listed by v4l2-ctl --list-devices, a file or
// a sequence's first picture that is not there is named with the working
// directory it was looked for in.
std::string sourceNotOpenedAdvice(int index, const std::string& name);

#endif

// Debug snapshots: raw 8-bit images written as baseline JPEG files.
#ifndef HUEPILOT_SNAPSHOT_H
#define HUEPILOT_SNAPSHOT_H

#include <string>

// Writes height rows of width pixels from data, rows stride bytes apart, to
// filename as a JPEG: channels 3 is blue-green-red colour, channels 1 is
// greyscale. The caller's buffer is only read. The file is replaced whole
// (atomic_file.h). Ends the process with status 1 when the file cannot be
// created or written, or the channel count is neither 1 nor 3; the previous
// file then stays.
void jpegWrite(unsigned char* data, int channels, char* filename, int width, int height, int stride);

// The same picture as a baseline JPEG of quality (1 to 100) in memory, for
// pictures sent rather than kept: channels 3 is blue-green-red, 1 grey.
// Empty, and nothing ends, when it cannot be encoded.
std::string jpegEncode(const unsigned char* data, int channels, int width, int height, int stride, int quality);

// Prints "<s> error <errno>, <strerror(errno)>" to stderr and exits with status 1.
[[noreturn]] void errno_exit(const char* s);

#endif

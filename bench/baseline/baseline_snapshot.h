// The snapshot writer as it was first written, the baseline of the
// benchmarks of a frame in debug mode.
#ifndef HUEPILOT_BASELINE_SNAPSHOT_H
#define HUEPILOT_BASELINE_SNAPSHOT_H

// Writes the image as jpegWrite does, through a swapped private copy.
void baselineJpegWrite(unsigned char* data, int channels, const char* filename, int width, int height, int stride);

#endif

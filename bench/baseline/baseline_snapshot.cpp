// The snapshot writer as it was first written: a packed copy of the rows,
// swapped to red-green-blue, handed to libjpeg as JCS_RGB.
#include "bench/baseline/baseline_snapshot.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

namespace {

const unsigned char jpegQuality = 70;

}  // namespace

void baselineJpegWrite(unsigned char* data, int channels, const char* filename, int width, int height, int stride) {
  if (channels != 1 && channels != 3) {
    std::fprintf(stderr, "jpeg: cannot write %s: %d channels per pixel, expected 1 or 3\n", filename,
                 channels);
    std::exit(1);
  }

  // A packed private copy: image rows may be padded, and the colour swap
  // must not touch the caller's image.
  const std::size_t rowBytes = static_cast<std::size_t>(width) * channels;
  unsigned char* copy = static_cast<unsigned char*>(std::malloc(rowBytes * height));
  if (copy == NULL && rowBytes * height != 0) {
    std::perror("jpeg");
    std::exit(1);
  }
  for (int y = 0; y < height; ++y) {
    std::memcpy(copy + y * rowBytes, data + static_cast<std::size_t>(y) * stride, rowBytes);
  }
  if (channels == 3) {
    // Blue, green, red to red, green, blue.
    for (std::size_t i = 0; i + 2 < rowBytes * height; i += 3) {
      unsigned char blue = copy[i];
      copy[i] = copy[i + 2];
      copy[i + 2] = blue;
    }
  }

  FILE* file = std::fopen(filename, "wb");
  if (file == NULL) {
    std::perror("jpeg");
    std::exit(1);
  }

  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, file);

  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = channels;
  cinfo.in_color_space = channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, jpegQuality, TRUE);

  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = copy + cinfo.next_scanline * rowBytes;
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::fclose(file);
  std::free(copy);
}

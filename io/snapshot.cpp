#include "io/snapshot.h"

#include <csetjmp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

#include "io/atomic_file.h"

namespace {

const unsigned char jpegQuality = 70;

// libjpeg's handler for errors inside the encoder. A write that failed (a
// full disk) is reported as any other failed file operation; the temporary
// goes, and the previous snapshot stays.
void exitOnEncoderError(j_common_ptr cinfo) {
  if (cinfo->err->msg_code == JERR_FILE_WRITE) {
    removeReplacementInFlight();
    errno_exit("jpeg");
  }
  (*cinfo->err->output_message)(cinfo);
  removeReplacementInFlight();
  std::exit(1);
}

// An encoder error in memory returns to the encoding call.
struct ReturningErrors {
  jpeg_error_mgr manager;
  std::jmp_buf back;
};

void returnOnEncoderError(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<ReturningErrors*>(cinfo->err)->back, 1);
}

// Compresses height rows of width pixels (channels 1 or 3, stride bytes
// apart) at quality into cinfo's destination. The caller's rows go to the
// encoder as they are: libjpeg-turbo reads blue-green-red itself
// (JCS_EXT_BGR), which gives the same file as swapping a copy to
// red-green-blue.
void compressRows(jpeg_compress_struct& cinfo, const unsigned char* data, int channels, int width, int height,
                  int stride, int quality) {
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = channels;
  cinfo.in_color_space = channels == 1 ? JCS_GRAYSCALE : JCS_EXT_BGR;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<unsigned char*>(data) + static_cast<std::size_t>(cinfo.next_scanline) * stride;
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
}

}  // namespace

void errno_exit(const char* s) {
  std::fprintf(stderr, "%s error %d, %s\n", s, errno, std::strerror(errno));
  std::exit(1);
}

void jpegWrite(unsigned char* data, int channels, char* filename, int width, int height, int stride) {
  if (channels != 1 && channels != 3) {
    std::fprintf(stderr, "jpeg: cannot write %s: %d channels per pixel, expected 1 or 3\n", filename,
                 channels);
    std::exit(1);
  }

  // Written beside the snapshot and renamed over it when complete; not
  // synchronised to the disk, as the next frame replaces it (atomic_file.h).
  Replacement replacement;
  FILE* file = beginReplacement(replacement, filename, rewrittenEveryFrame);
  if (file == NULL) {
    errno_exit("jpeg");
  }

  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jerr.error_exit = exitOnEncoderError;
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, file);

  compressRows(cinfo, data, channels, width, height, stride, jpegQuality);
  jpeg_destroy_compress(&cinfo);
  if (!commitReplacement(replacement)) {
    errno_exit("jpeg");
  }
}

std::string jpegEncode(const unsigned char* data, int channels, int width, int height, int stride, int quality) {
  if (channels != 1 && channels != 3) return std::string();
  jpeg_compress_struct cinfo;
  ReturningErrors errors;
  cinfo.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = returnOnEncoderError;
  errors.manager.output_message = [](j_common_ptr) {};  // warnings stay off standard error
  unsigned char* bytes = nullptr;
  unsigned long size = 0;
  jpeg_create_compress(&cinfo);
  if (setjmp(errors.back) != 0) {
    jpeg_destroy_compress(&cinfo);
    std::free(bytes);
    return std::string();
  }
  jpeg_mem_dest(&cinfo, &bytes, &size);
  compressRows(cinfo, data, channels, width, height, stride, quality);
  jpeg_destroy_compress(&cinfo);
  std::string encoded(reinterpret_cast<const char*>(bytes), size);
  std::free(bytes);
  return encoded;
}

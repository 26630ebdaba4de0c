// The snapshot writer's bytes against a plain encoding of the same pixels:
// a packed copy, swapped to red-green-blue and handed to libjpeg as JCS_RGB
// (greyscale packed as it is), quality 70, baseline defaults.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <jpeglib.h>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/core/core_c.h>
#include <opencv2/imgproc.hpp>

#include "support/file_contents.h"
#include "io/snapshot.h"
#include "support/temp_dir.h"

namespace {

// Takes 8-bit pixels in one or three channels. The packed rows have no padding: 13x37 in three
// channels fills 1443 bytes, and row y starts at byte y * 39.
std::string plainEncoding(const cv::Mat& image) {
  const int channels = image.channels();
  std::vector<unsigned char> packed(image.total() * channels);
  for (int y = 0; y < image.rows; ++y) {
    // Copied row by row because a view's rows lie further apart than their pixels need: the
    // three-channel 17x23 view uses 51 bytes of every 150.
    std::memcpy(&packed[static_cast<size_t>(y) * image.cols * channels], image.ptr(y),
                static_cast<size_t>(image.cols) * channels);
  }
  if (channels == 3) {
    for (size_t i = 0; i + 2 < packed.size(); i += 3) std::swap(packed[i], packed[i + 2]);
  }
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  // The error manager has to be in place before jpeg_create_compress, which already reports
  // through it.
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // Given a null buffer, libjpeg allocates and grows its own. The final pointer and size are only
  // stored by jpeg_finish_compress, and the caller frees the memory.
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = image.cols;
  cinfo.image_height = image.rows;
  cinfo.input_components = channels;
  cinfo.in_color_space = channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
  // The defaults depend on in_color_space, so that is set first. They also load quality tables, so
  // jpeg_set_quality has to follow.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 70, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    // jpeg_write_scanlines advances next_scanline, which moves the loop on.
    JSAMPROW row = &packed[static_cast<size_t>(cinfo.next_scanline) * image.cols * channels];
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::string bytes(reinterpret_cast<char*>(buffer), size);
  std::free(buffer);
  return bytes;
}

TEST(SnapshotEncoding, BytesEqualThePlainEncodingOfASwappedCopy) {
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  cv::RNG rng(31);
  struct Picture {
    const char* name;
    cv::Mat image;
  };
  std::vector<Picture> pictures;
  for (int channels : {3, 1}) {
    const int type = CV_8UC(channels);
    cv::Mat noise(480, 640, type);
    // The upper bound is exclusive, so bytes run from 0 to 255.
    rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
    pictures.push_back({"noise 640x480", noise});
    cv::Mat scene(480, 640, type, cv::Scalar(90, 120, 150));
    cv::circle(scene, cv::Point(480, 270), 26, cv::Scalar(0, 140, 255), cv::FILLED);
    cv::rectangle(scene, cv::Rect(100, 80, 60, 200), cv::Scalar(0, 0, 255), 1);
    pictures.push_back({"scene 640x480", scene});
    // Neither side is a multiple of 8 (13 = 8 + 5, 37 = 32 + 5), so the encoder has to fill up
    // blocks at the right and bottom edges.
    cv::Mat odd(37, 13, type);  // rows padded in the larger image below
    rng.fill(odd, cv::RNG::UNIFORM, 0, 256);
    pictures.push_back({"13x37", odd});
    cv::Mat one(1, 1, type, cv::Scalar(3, 200, 77));
    pictures.push_back({"1x1", one});
    // A view: rows 50 bytes or more apart, with foreign pixels between.
    cv::Mat big(40, 50, type);
    rng.fill(big, cv::RNG::UNIFORM, 0, 256);
    // The view shares big's reference-counted pixels, which therefore outlive big itself.
    pictures.push_back({"17x23 view", big(cv::Rect(5, 7, 17, 23))});
  }
  for (Picture& p : pictures) {
    SCOPED_TRACE(testing::Message() << p.name << ", " << p.image.channels() << " channels");
    // A deep copy taken before either encoder runs; a plain Mat assignment would share the pixels
    // and hide a swap made in place.
    const cv::Mat before = p.image.clone();
    const std::string written = snapshotBytes(p.image, dir.file("snapshot.jpg"));
    EXPECT_EQ(written, plainEncoding(p.image));
    // The page's pictures, encoded in memory, are the same bytes at that quality.
    EXPECT_EQ(jpegEncode(p.image.data, p.image.channels(), p.image.cols, p.image.rows, static_cast<int>(p.image.step), 70),
              written);
    EXPECT_EQ(cv::norm(p.image, before, cv::NORM_INF), 0.0) << "the caller's pixels changed";
  }
}

}  // namespace

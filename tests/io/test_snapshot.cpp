// The JPEG snapshot writer: colour order, greyscale, encoder settings, row
// stride, overwriting and its fatal errors.
#include <sys/resource.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <jpeglib.h>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/core/core_c.h>
#include <opencv2/imgcodecs.hpp>

#include "common/process_start.h"
#include "io/atomic_file.h"
#include "support/file_contents.h"
#include "io/snapshot.h"
#include "support/temp_dir.h"

namespace {

// What a JPEG file's header says about how it was encoded.
struct JpegHeader {
  // Stays false when the file cannot be opened, and the other fields are then zero, so a test
  // asserts it before it looks at them.
  bool read;
  int width, height, components;
  J_COLOR_SPACE colorSpace;
  bool progressive;
  int firstLuminanceQuant;  // the DC entry of the first quantisation table
};

// Parses the markers up to the first scan and decodes no pixels. The header starts zeroed, so the
// early return for an unopened file reports read as false.
JpegHeader readJpegHeader(const std::string& path) {
  JpegHeader header = {};
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == NULL) {
    return header;
  }
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr jerr;
  // The error handler must be in place before jpeg_create_decompress, which already reports its
  // own failures through it.
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, file);
  if (jpeg_read_header(&cinfo, TRUE) == JPEG_HEADER_OK) {
    header.read = true;
    header.width = cinfo.image_width;
    header.height = cinfo.image_height;
    header.components = cinfo.num_components;
    header.colorSpace = cinfo.jpeg_color_space;
    header.progressive = cinfo.progressive_mode;
    // The table belongs to cinfo and goes with jpeg_destroy_decompress, so its entry is copied out
    // here. Entry 0 is the DC one.
    header.firstLuminanceQuant = cinfo.quant_tbl_ptrs[0]->quantval[0];
  }
  jpeg_destroy_decompress(&cinfo);
  std::fclose(file);
  return header;
}

class JpegWriteTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.path.empty()) << "no temporary directory"; }

  std::string path(const char* name) const { return dir_.file(name); }

  // jpegWrite takes a mutable name, as the program's callers hold them.
  static void write(cv::Mat& image, const std::string& filename) {
    // A copy with its own terminating zero gives jpegWrite a writable C string without casting
    // away the const of filename.
    std::vector<char> name(filename.begin(), filename.end());
    name.push_back('\0');
    // image.step is the row's length in bytes, padding included, which can be more than width
    // times channels: 40 rather than 39 for 13 colour pixels padded to four bytes.
    jpegWrite(image.data, image.channels(), name.data(), image.cols, image.rows, static_cast<int>(image.step));
  }

  TempDir dir_;
};

// Quality 70 scales the standard luminance table's DC entry 16 to 10.
const int quality70LuminanceDc = 10;

TEST_F(JpegWriteTest, ColourIsSwappedToRgbOnACopy) {
  cv::Mat image(16, 24, CV_8UC3, cv::Scalar(10, 20, 30));  // blue 10, green 20, red 30
  // Assigning a cv::Mat shares its pixels, so only a clone can show that write left the caller's
  // buffer alone.
  const cv::Mat before = image.clone();
  write(image, path("colour.jpg"));

  EXPECT_EQ(cv::norm(image, before, cv::NORM_INF), 0.0) << "the caller's buffer was changed";

  const JpegHeader header = readJpegHeader(path("colour.jpg"));
  ASSERT_TRUE(header.read);
  EXPECT_EQ(header.width, 24);
  EXPECT_EQ(header.height, 16);
  EXPECT_EQ(header.components, 3);
  EXPECT_EQ(header.colorSpace, JCS_YCbCr);
  EXPECT_FALSE(header.progressive);
  // libjpeg turns quality 70 into a scale of 200 - 2 * 70 = 60 percent, and (16 * 60 + 50) / 100
  // gives 10 in integer arithmetic. Another quality setting would show here.
  EXPECT_EQ(header.firstLuminanceQuant, quality70LuminanceDc);

  // imread returns blue, green, red: the pixel must decode as red 30, blue 10.
  const cv::Mat decoded = cv::imread(path("colour.jpg"), cv::IMREAD_UNCHANGED);
  // Fatal, because cv::norm throws on two images of different types.
  ASSERT_EQ(decoded.type(), CV_8UC3);
  // A flat colour loses only rounding to the encoder. With red and blue exchanged the difference
  // would be 30 - 10 = 20, far over the 3 allowed.
  EXPECT_LE(cv::norm(decoded, before, cv::NORM_INF), 3.0);
}

TEST_F(JpegWriteTest, OneChannelIsGreyscale) {
  cv::Mat image(8, 8, CV_8UC1, cv::Scalar(77));
  write(image, path("grey.jpg"));

  const JpegHeader header = readJpegHeader(path("grey.jpg"));
  ASSERT_TRUE(header.read);
  EXPECT_EQ(header.components, 1);
  EXPECT_EQ(header.colorSpace, JCS_GRAYSCALE);
  EXPECT_FALSE(header.progressive);
  EXPECT_EQ(header.firstLuminanceQuant, quality70LuminanceDc);

  const cv::Mat decoded = cv::imread(path("grey.jpg"), cv::IMREAD_UNCHANGED);
  ASSERT_EQ(decoded.type(), CV_8UC1);
  // Grey values pass through no colour conversion, so the bound is tighter than for colour.
  EXPECT_LE(cv::norm(decoded, image, cv::NORM_INF), 1.0);
}

TEST_F(JpegWriteTest, PaddedRowsAreSkipped) {
  // 13 pixels wide: rows of 13 and 39 bytes, padded to 16 and 40. The
  // padding holds 255; read as pixels, it would shear and stripe the image.
  for (int channels : {1, 3}) {
    SCOPED_TRACE(testing::Message() << channels << " channels");
    IplImage* image = cvCreateImage(cvSize(13, 24), IPL_DEPTH_8U, channels);
    // Without padding the test would prove nothing, so it first makes sure that the rows really
    // are longer than their pixels.
    ASSERT_NE(image->widthStep, 13 * channels);
    // Fills the whole buffer, padding included; setTo below then overwrites the pixels alone and
    // leaves 255 in the padding.
    std::memset(image->imageData, 255, image->imageSize);
    // The cv::Mat is a view of the IplImage's memory, not a copy, so the image may be released
    // only after the last use of pixels.
    cv::Mat pixels = cv::cvarrToMat(image);
    pixels.setTo(channels == 1 ? cv::Scalar(40) : cv::Scalar(10, 20, 30));

    write(pixels, path("padded.jpg"));
    const cv::Mat decoded = cv::imread(path("padded.jpg"), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(decoded.size(), pixels.size());
    EXPECT_LE(cv::norm(decoded, pixels, cv::NORM_INF), 3.0);
    cvReleaseImage(&image);
  }
}

// The second picture is much smaller than the first. Bytes left over from the longer file would
// make same.jpg differ from fresh.jpg, which never held anything else.
TEST_F(JpegWriteTest, SecondWriteReplacesTheFile) {
  cv::Mat large(64, 96, CV_8UC3);
  cv::randu(large, 0, 256);
  cv::Mat small(8, 16, CV_8UC1, cv::Scalar(200));
  write(large, path("same.jpg"));
  write(small, path("same.jpg"));
  write(small, path("fresh.jpg"));

  EXPECT_EQ(readFile(path("same.jpg")), readFile(path("fresh.jpg")));
}

TEST_F(JpegWriteTest, FatalErrorsExitWithStatusOne) {
  cv::Mat grey(4, 4, CV_8UC1, cv::Scalar(0));
  // EXPECT_EXIT runs the write in a child process, so its exit does not end the test program. The
  // pattern is anchored at both ends: the message must be all that reaches stderr.
  EXPECT_EXIT(write(grey, path("missing/dir/grey.jpg")), testing::ExitedWithCode(1),
              "^jpeg error 2, No such file or directory\n$");

  cv::Mat fourChannels(4, 4, CV_8UC4, cv::Scalar(0, 0, 0, 0));
  EXPECT_EXIT(write(fourChannels, path("four.jpg")), testing::ExitedWithCode(1),
              "^jpeg: cannot write .*four.jpg: 4 channels per pixel, expected 1 or 3\n$");
  // The child worked in the same directory, so a file it had created would be visible here.
  EXPECT_NE(access(path("four.jpg").c_str(), F_OK), 0) << "a refused image left a file";
}

// The names in a directory.
std::set<std::string> entries(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

TEST_F(JpegWriteTest, ALinkOfTheNameIsReplacedNotFollowed) {
  const std::string target = path("target.txt");
  std::ofstream(target) << "not a snapshot";
  ASSERT_EQ(symlink(target.c_str(), path("blob.jpg").c_str()), 0);
  cv::Mat grey(8, 8, CV_8UC1, cv::Scalar(90));
  write(grey, path("blob.jpg"));

  struct stat info;
  // lstat looks at the name itself; stat would follow a link and report its target as a regular
  // file.
  ASSERT_EQ(lstat(path("blob.jpg").c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode)) << "blob.jpg is still a link";
  EXPECT_EQ(readFile(target), "not a snapshot");
  EXPECT_TRUE(readJpegHeader(path("blob.jpg")).read);
  EXPECT_EQ(entries(dir_.path), (std::set<std::string>{"blob.jpg", "target.txt"})) << "a temporary was left";
}

TEST_F(JpegWriteTest, ANewSnapshotGetsTheModeOfANewFile) {
  // A new file's 0666 less the mask 027 is 0640. The mask belongs to the whole process, so it is
  // put back straight after the write.
  const mode_t previous = umask(027);
  cv::Mat grey(8, 8, CV_8UC1, cv::Scalar(90));
  write(grey, path("grey.jpg"));
  umask(previous);
  struct stat info;
  ASSERT_EQ(stat(path("grey.jpg").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
}

// A file-size limit makes the encoder's writes fail as a full disk does, in
// a process started as the programs start.
TEST_F(JpegWriteTest, AFailedWriteKeepsThePreviousSnapshot) {
  cv::Mat small(8, 8, CV_8UC1, cv::Scalar(90));
  write(small, path("blob.jpg"));
  const std::string before = readFile(path("blob.jpg"));
  // The earlier snapshot has to be one that the limit would allow, so that the failure below comes
  // from the noise picture alone.
  ASSERT_LT(before.size(), 2000u) << "the fixture must fit under the limit";
  cv::Mat noise(200, 200, CV_8UC3);
  // Random pixels compress badly: 200 x 200 x 3 is 120000 bytes raw, and the JPEG still runs far
  // past 2000.
  cv::randu(noise, 0, 256);
  // Called only inside EXPECT_EXIT, so the limit binds the child process and not the tests that
  // follow. SIGXFSZ kills a process by default; the expected exit status and message require that
  // the write fails with EFBIG instead.
  auto writeUnderLimit = [&] {
    prepareProcessStart("test_snapshot");
    const rlimit limit = {2000, 2000};
    setrlimit(RLIMIT_FSIZE, &limit);
    write(noise, path("blob.jpg"));
  };
  EXPECT_EXIT(writeUnderLimit(), testing::ExitedWithCode(1), "^jpeg error 27, File too large\n$");
  EXPECT_EQ(readFile(path("blob.jpg")), before);
  EXPECT_EQ(entries(dir_.path), std::set<std::string>{"blob.jpg"}) << "a temporary was left";
}

TEST_F(JpegWriteTest, StaleTemporariesAreRemovedAndNothingElse) {
  // A temporary is a dot, the snapshot's name, a dot and exactly six characters; the literal
  // XXXXXX counts as well.
  const std::vector<std::string> stale = {".blob.jpg.a1B2c3", ".blob.jpg.XXXXXX"};
  // Each name misses the pattern in one way: the snapshot itself, seven characters, five
  // characters, no leading dot, another snapshot's name, and an X where the second dot belongs.
  const std::set<std::string> kept = {"blob.jpg", ".blob.jpg.toolong", ".blob.jpg.12345", "blob.jpg.abcdef",
                                      ".segmented-smooth.jpg.abcdef", ".blob.jpgXabcdef"};
  for (const std::string& name : stale) std::ofstream(path(name.c_str())) << "x";
  for (const std::string& name : kept) std::ofstream(path(name.c_str())) << "x";
  removeStaleReplacements(path("blob.jpg").c_str());
  EXPECT_EQ(entries(dir_.path), kept);
}

// Two replacements in flight at once, as the frame loop's snapshot and the
// page's keep on another thread: the keep fails (its name is a directory),
// and the snapshot's temporary must survive that to be renamed. An exit
// path then removes every temporary still in flight, on any thread.
TEST_F(JpegWriteTest, AFailingReplacementRemovesOnlyItsOwnTemporary) {
  ASSERT_EQ(mkdir(path("kept").c_str(), 0700), 0);
  const std::string snapshotName = path("blob.jpg");
  const std::string keptName = path("kept");
  Replacement keep, snapshot;
  ASSERT_NE(beginReplacement(keep, keptName.c_str(), keptAcrossPowerCuts), nullptr);
  ASSERT_NE(beginReplacement(snapshot, snapshotName.c_str(), rewrittenEveryFrame), nullptr);
  // The text may still sit in the stream's buffer, so reading the file back later also checks that
  // the commit writes it out.
  std::fputs("picture", snapshot.file);
  EXPECT_FALSE(commitReplacement(keep));
  // errno is read before any other call can change it. EISDIR is what renaming a file onto a
  // directory gives.
  EXPECT_EQ(errno, EISDIR);
  EXPECT_TRUE(commitReplacement(snapshot)) << std::strerror(errno);
  EXPECT_EQ(readFile(snapshotName), "picture");
  EXPECT_EQ(entries(dir_.path), (std::set<std::string>{"blob.jpg", "kept"})) << "a temporary was left";

  // The thread has ended before the removal below, so a record of temporaries kept per thread
  // would miss this one.
  std::thread other([&] { ASSERT_NE(beginReplacement(keep, keptName.c_str(), keptAcrossPowerCuts), nullptr); });
  other.join();
  ASSERT_NE(beginReplacement(snapshot, snapshotName.c_str(), rewrittenEveryFrame), nullptr);
  // Four entries are blob.jpg, kept and the two temporaries.
  EXPECT_EQ(entries(dir_.path).size(), 4u);
  removeReplacementInFlight();
  EXPECT_EQ(entries(dir_.path), (std::set<std::string>{"blob.jpg", "kept"})) << "a temporary was left";
  // The removal takes the names out of the directory, while both streams are still open and are
  // closed here.
  std::fclose(keep.file);
  std::fclose(snapshot.file);
}

}  // namespace

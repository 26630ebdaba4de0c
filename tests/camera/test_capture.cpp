// The camera's requests: control names, the report lines, and a file source
// that refuses every request without ending the run.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/videoio.hpp>

#include "camera/capture.h"
#include "support/test_app_support.h"

namespace {

// Follows a camera request from a control's name to the lines that report its outcome. The
// CameraControls tests hold the name lookup and the text helpers to fixed tables. The
// CaptureRequest tests hand a cv::VideoCapture and a request to applyCaptureRequest, and two of
// them call openCamera first. A refusal is expected as a line of the report, in the order api,
// fourcc, size, fps, controls, and must leave the capture usable.
TEST(CameraControls, NamesMapToTheV4l2BackendsProperties) {
  struct Case {
    const char* name;
    int property;
  };
  // Names match whole and by case: "Exposure" and "exposure " both give -1, as does the empty
  // name. "focus" gives -1 too, although OpenCV has a focus property.
  const Case cases[] = {
      {"auto_exposure", cv::CAP_PROP_AUTO_EXPOSURE}, {"exposure", cv::CAP_PROP_EXPOSURE},
      {"auto_wb", cv::CAP_PROP_AUTO_WB},             {"wb_temperature", cv::CAP_PROP_WB_TEMPERATURE},
      {"gain", cv::CAP_PROP_GAIN},                   {"brightness", cv::CAP_PROP_BRIGHTNESS},
      {"contrast", cv::CAP_PROP_CONTRAST},           {"saturation", cv::CAP_PROP_SATURATION},
      {"focus", -1},                                 {"Exposure", -1},
      {"", -1},                                      {"exposure ", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cameraControlProperty(c.name), c.property);
  }
  // The whole text is compared, so adding, removing or reordering a control changes this string
  // too.
  EXPECT_EQ(cameraControlNames(),
            "auto_exposure, exposure, auto_wb, wb_temperature, gain, brightness, contrast, saturation");
}

TEST(CameraControls, ReportLineFromTheValueReadBack) {
  struct Case {
    CameraControl control;
    bool accepted;
    double readBack;
    const char* line;
  };
  // A value read back that differs from the one asked is no refusal: 150 asked and 156 read still
  // gives a "reports" line. Numbers carry no padding zeros, so 2.5 and 4600 print as they stand.
  const Case cases[] = {
      {{"exposure", cv::CAP_PROP_EXPOSURE, 150}, true, 156, "camera control exposure=150: the camera reports 156"},
      {{"auto_exposure", cv::CAP_PROP_AUTO_EXPOSURE, 1}, true, 1,
       "camera control auto_exposure=1: the camera reports 1"},
      {{"gain", cv::CAP_PROP_GAIN, 2.5}, true, 0.25, "camera control gain=2.5: the camera reports 0.25"},
      {{"brightness", cv::CAP_PROP_BRIGHTNESS, -64}, true, -64,
       "camera control brightness=-64: the camera reports -64"},
      {{"wb_temperature", cv::CAP_PROP_WB_TEMPERATURE, 4600}, true, 4600,
       "camera control wb_temperature=4600: the camera reports 4600"},
      // The value read back does not matter when the source refused.
      {{"contrast", cv::CAP_PROP_CONTRAST, 32}, false, 0, "camera control contrast=32: not supported by the source"},
      {{"auto_wb", cv::CAP_PROP_AUTO_WB, 0}, false, -1, "camera control auto_wb=0: not supported by the source"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(controlReportLine(c.control, c.accepted, c.readBack), c.line);
  }
}

TEST(CameraControls, FourccAsText) {
  EXPECT_EQ(fourccText(cv::VideoWriter::fourcc('M', 'J', 'P', 'G')), "MJPG");
  EXPECT_EQ(fourccText(cv::VideoWriter::fourcc('Y', 'U', 'Y', 'V')), "YUYV");
  // The fourth character is a space and has to survive, since the text is always four characters
  // for such a code.
  EXPECT_EQ(fourccText(cv::VideoWriter::fourcc('Y', '1', '6', ' ')), "Y16 ");
  // Neither 0 nor -1 holds four printable characters, so the number itself is expected.
  EXPECT_EQ(fourccText(0), "0");
  EXPECT_EQ(fourccText(-1), "-1");
}

TEST(CaptureRequest, NothingAskedReportsNothing) {
  // Never opened, yet no line is due: a default request asks for nothing, so there is nothing to
  // report on.
  cv::VideoCapture capture;
  EXPECT_EQ(applyCaptureRequest(capture, CaptureRequest()), std::vector<std::string>());
}

TEST(CaptureRequest, FileSourceRefusesEveryRequestAndStillDeliversFrames) {
  TempDir clip;
  const std::string source = writePngSequence(clip.path, cv::Size(64, 48), std::vector<ClipFrame>(3));
  CaptureRequest request;
  request.apiName = "any";
  request.fourcc = "MJPG";
  request.width = 1280;
  request.height = 720;
  request.fps = 30;
  request.controls = {{"auto_exposure", cv::CAP_PROP_AUTO_EXPOSURE, 1}, {"exposure", cv::CAP_PROP_EXPOSURE, 150}};
  cv::VideoCapture capture;
  openCamera(capture, -1, source, request.api);
  ASSERT_TRUE(capture.isOpened());

  std::vector<std::string> report = applyCaptureRequest(capture, request);
  // Which backend reads image sequences depends on how OpenCV was built.
  ASSERT_FALSE(report.empty());
  const std::string apiLead = "camera api any: backend ";
  // Only the lead is fixed; the size check below it proves that some backend name follows.
  EXPECT_EQ(report[0].substr(0, apiLead.size()), apiLead);
  EXPECT_GT(report[0].size(), apiLead.size());
  // With the build-dependent line gone, the rest can be compared exactly.
  report.erase(report.begin());
  EXPECT_EQ(report, (std::vector<std::string>{"camera fourcc MJPG: not supported by the source",
                                      "camera size 1280x720: not supported by the source",
                                      "camera fps 30: not supported by the source",
                                      "camera control auto_exposure=1: not supported by the source",
                                      "camera control exposure=150: not supported by the source"}));
  cv::Mat frame;
  // Reading after the refusals shows the source still runs, at its own 64x48 rather than the
  // 1280x720 asked for.
  ASSERT_TRUE(capture.read(frame));
  EXPECT_EQ(frame.size(), cv::Size(64, 48));
}

TEST(CaptureRequest, SourceThatDidNotOpen) {
  TempDir dir;
  CaptureRequest request;
  request.api = cv::CAP_V4L2;
  request.apiName = "v4l2";
  request.controls = {{"gain", cv::CAP_PROP_GAIN, 4}};
  cv::VideoCapture capture;
  openCamera(capture, -1, dir.file("no-such-device"), request.api);
  // The control gets its own line even though the open failed; fourcc, size and fps were not asked
  // for, so they get none.
  EXPECT_EQ(applyCaptureRequest(capture, request),
            (std::vector<std::string>{"camera api v4l2: the source did not open",
                                      "camera control gain=4: not supported by the source"}));
}

}  // namespace

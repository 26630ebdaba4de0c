// The camera controls the page asks for, on their way to the frame loop:
// one per property, the last asked, in the order first asked; taken once.
#include <gtest/gtest.h>

#include <thread>

#include "camera/control_mailbox.h"

namespace {

TEST(ControlMailbox, KeepsTheLastOfEachPropertyAndIsEmptyOnceTaken) {
  ControlMailbox mailbox;
  std::vector<CameraControl> taken;
  EXPECT_FALSE(takeCameraControls(mailbox, taken));
  postCameraControl(mailbox, {"auto_exposure", cv::CAP_PROP_AUTO_EXPOSURE, 1});
  postCameraControl(mailbox, {"auto_wb", cv::CAP_PROP_AUTO_WB, 0});
  postCameraControl(mailbox, {"auto_exposure", cv::CAP_PROP_AUTO_EXPOSURE, 3});
  ASSERT_TRUE(takeCameraControls(mailbox, taken));
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0].name, "auto_exposure");
  EXPECT_EQ(taken[0].value, 3);
  EXPECT_EQ(taken[1].name, "auto_wb");
  EXPECT_FALSE(takeCameraControls(mailbox, taken));
  EXPECT_TRUE(taken.empty());

  EXPECT_EQ(lastControlReport(mailbox), "");
  noteControlReport(mailbox, {"camera control auto_exposure=3: not supported by the source",
                              "camera control auto_wb=0: the camera reports 0"});
  EXPECT_EQ(lastControlReport(mailbox),
            "camera control auto_exposure=3: not supported by the source; camera control auto_wb=0: the camera reports 0");
}

// The loop's side, on a thread of its own: takes what is posted and reports
// each control taken or refused, as applyCaptureRequest's lines say.
void loopOnce(ControlMailbox& mailbox, bool takes) {
  std::vector<CameraControl> controls;
  while (!takeCameraControls(mailbox, controls)) std::this_thread::yield();
  std::vector<std::string> lines;
  for (const CameraControl& c : controls) lines.push_back(controlReportLine(c, takes, c.value));
  noteControlReport(mailbox, lines);
}

TEST(ControlMailbox, AnAskerLearnsWhetherTheCameraTookItsControl) {
  const CameraControl brightness = {"brightness", cv::CAP_PROP_BRIGHTNESS, 128};
  for (const bool takes : {true, false}) {
    ControlMailbox mailbox;
    std::thread loop(loopOnce, std::ref(mailbox), takes);
    EXPECT_EQ(askCameraControl(mailbox, brightness, 30), takes);
    loop.join();
  }
  ControlMailbox nobody;
  EXPECT_FALSE(askCameraControl(nobody, brightness, 0.05)) << "no loop takes it: no answer in time";
  // A report of another control is not its answer.
  ControlMailbox other;
  std::thread loop([&other] {
    noteControlReport(other, {"camera control gain=1: the camera reports 1"});
    loopOnce(other, true);
  });
  EXPECT_TRUE(askCameraControl(other, brightness, 30));
  loop.join();
}

}  // namespace

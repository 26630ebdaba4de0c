// The camera controls the page asks for, on their way to the frame loop:
// one per property, the last asked, in the order first asked; taken once.
#include <gtest/gtest.h>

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

}  // namespace

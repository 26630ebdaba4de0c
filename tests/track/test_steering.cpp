// The steering law on the worked centroids, its debug trace and the command
// buffer.
#include <cstring>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "track/steering.h"
#include "drive_line/drive_command.h"

namespace {

struct SteeringCase {
  double x, y;
  const char* angle;  // the bearing as the trace prints it
  int integerBearing;
  int offset;  // traced as "l: offset, r: -offset"
  const char* command;
};

const SteeringCase steeringCases[] = {
    {320, 240, "0", 0, 180, "D,230,-230\r\n"},  // atan2(0, 0)
    {500, 400, "41.6348", 41, 139, "D,189,-189\r\n"},
    {320, 480, "90.0027", 90, 90, "D,140,-140\r\n"},
    {0, 479, "143.249", 143, 37, "D,87,-87\r\n"},
    {100, 300, "164.75", 164, 16, "D,66,-66\r\n"},
    {120, 276, "169.801", 169, 11, "D,61,-61\r\n"},  // last turn below the dead zone
    {120, 275, "170.079", 170, 10, "D,0,0\r\n"},     // dead zone edges
    {100, 240, "180.005", 180, 0, "D,0,0\r\n"},      // pi taken as 3.1415
    {120, 202, "190.753", 190, -10, "D,0,0\r\n"},
    {120, 201, "191.029", 191, -11, "D,-61,61\r\n"},  // first turn above it
    {100, 180, "195.25", 195, -15, "D,-65,65\r\n"},
    {0, 0, "216.866", 216, -36, "D,-86,86\r\n"},
    {320, 0, "269.997", 269, -89, "D,-139,139\r\n"},
    {500, 100, "322.124", 322, -142, "D,-192,192\r\n"},
    {639, 239.5, "359.91", 359, -179, "D,-229,229\r\n"},
    {639, 240, "0", 0, 180, "D,230,-230\r\n"},  // on the reference row, to the right
    // A hair above that row: the bearing wraps and rounds up to 360.
    {1000, 239.99999, "360", 360, -180, "D,-230,230\r\n"},
};

TEST(SteeringLaw, WorkedCentroidsGiveBearingTraceAndCommand) {
  for (const SteeringCase& c : steeringCases) {
    SCOPED_TRACE(testing::Message() << "centroid (" << c.x << ", " << c.y << ")");
    const CvPoint2D64f centroid = {c.x, c.y};
    const SteeringResult result = steeringLaw(centroid);
    EXPECT_EQ(result.integerBearing, c.integerBearing);
    EXPECT_EQ(result.offset, c.offset);
    EXPECT_EQ(result.right, -result.left);

    std::ostringstream trace;
    traceSteering(trace, centroid, result);
    std::ostringstream expectedTrace;
    expectedTrace << "center-x: " << c.x << " center-y: " << c.y << "\n"
                  << "angle = " << c.angle << "\n"
                  << "l: " << c.offset << ", r: " << -c.offset << "\n";
    EXPECT_EQ(trace.str(), expectedTrace.str());

    char command[driveCommandSize];
    const std::size_t length = formatDriveCommand(command, result.left, result.right);
    EXPECT_EQ(std::string(command, length), c.command);
  }
}

TEST(SteeringLaw, BearingFromAnotherReferencePoint) {
  // Bearings by the same rule from the point given; the one-argument law
  // measures from (320, 240).
  struct Case {
    double refX, refY, x, y;
    const char* angle;
    int offset;
    const char* command;
  };
  const Case cases[] = {
      {200.5, 150.5, 250, 275, "68.3197", 112, "D,162,-162\r\n"},
      {200.5, 150.5, 69.5, 64.5, "213.28", -33, "D,-83,83\r\n"},
      {200.5, 150.5, 79.5, 239.5, "143.668", 37, "D,87,-87\r\n"},
      {100, 250, 79.5, 239.5, "207.117", -27, "D,-77,77\r\n"},
      {100, 250, 0, 250, "180.005", 0, "D,0,0\r\n"},   // straight left: dead zone
      {100, 250, 100, 250, "0", 180, "D,230,-230\r\n"},  // at the point itself
      {-50, 1000, 0, 0, "272.86", -92, "D,-142,142\r\n"},  // a point outside the frame
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "centroid (" << c.x << ", " << c.y << ") from (" << c.refX << ", "
                                    << c.refY << ")");
    const SteeringResult result = steeringLaw(CvPoint2D64f{c.x, c.y}, CvPoint2D64f{c.refX, c.refY});
    std::ostringstream angle;
    angle << result.bearing;
    EXPECT_EQ(angle.str(), c.angle);
    EXPECT_EQ(result.offset, c.offset);
    char command[driveCommandSize];
    EXPECT_EQ(std::string(command, formatDriveCommand(command, result.left, result.right)), c.command);
  }
  for (const SteeringCase& c : steeringCases) {
    const CvPoint2D64f centroid = {c.x, c.y};
    EXPECT_EQ(steeringLaw(centroid, defaultReferencePoint).integerBearing, c.integerBearing);
  }
}

TEST(SteeringLaw, FrameCentreIsHalfTheSize) {
  const CvPoint2D64f vga = frameCentre(640, 480);
  EXPECT_EQ(vga.x, 320.0);
  EXPECT_EQ(vga.y, 240.0);
  const CvPoint2D64f odd = frameCentre(401, 301);
  EXPECT_EQ(odd.x, 200.5);
  EXPECT_EQ(odd.y, 150.5);
  const CvPoint2D64f hd = frameCentre(1280, 720);
  EXPECT_EQ(hd.x, 640.0);
  EXPECT_EQ(hd.y, 360.0);
}

TEST(DriveCommand, ShortCommandAfterLongLeavesNoTail) {
  char command[driveCommandSize];
  std::memset(command, 'X', sizeof command);
  EXPECT_EQ(formatDriveCommand(command, -230, 230), 12u);
  EXPECT_STREQ(command, "D,-230,230\r\n");

  EXPECT_EQ(formatDriveCommand(command, 0, 0), 7u);
  char expected[driveCommandSize] = "D,0,0\r\n";  // the rest all zero
  EXPECT_EQ(std::memcmp(command, expected, sizeof command), 0);
}

TEST(DriveCommand, TextWithoutLineEnd) {
  struct Case {
    int left, right;
    const char* text;
  };
  const Case cases[] = {{87, -87, "D,87,-87"}, {0, 0, "D,0,0"}, {-230, 230, "D,-230,230"}};
  for (const Case& c : cases) {
    char command[driveCommandSize];
    const std::size_t length = formatDriveCommand(command, c.left, c.right);
    EXPECT_EQ(driveCommandText(command, length), c.text);
  }
  // A text without a line end is kept whole.
  EXPECT_EQ(driveCommandText("D,1,-1", 6), "D,1,-1");
}

}  // namespace

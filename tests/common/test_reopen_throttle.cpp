// The reopen throttle on a clock of the test's own: at most one try a
// second, the first at once, and at once again after a close.
#include <gtest/gtest.h>

#include "common/reopen_throttle.h"

namespace {

struct Step {
  double now;
  bool due;
};

TEST(ReopenThrottle, AtMostOneTryASecondTheFirstAtOnce) {
  ReopenThrottle throttle;
  // Times from an arbitrary origin, as the monotonic clock's are.
  const Step steps[] = {{50.0, true}, {50.0, false}, {50.999, false}, {51.0, true},
                        {51.5, false}, {53.7, true}, {54.69, false}, {54.7, true}};
  for (const Step& step : steps) EXPECT_EQ(reopenDue(throttle, step.now), step.due) << "at " << step.now;
}

TEST(ReopenThrottle, AClosedThingIsTriedAgainAtOnce) {
  ReopenThrottle throttle;
  ASSERT_TRUE(reopenDue(throttle, 10.0));
  ASSERT_FALSE(reopenDue(throttle, 10.2));
  allowReopenNow(throttle);
  EXPECT_TRUE(reopenDue(throttle, 10.3));
  EXPECT_FALSE(reopenDue(throttle, 11.2));
}

TEST(ReopenThrottle, ALastTryAtTheOriginMakesTheFirstWaitASecond) {
  ReopenThrottle throttle{0};  // the camera's watch counts from its clock's origin
  EXPECT_FALSE(reopenDue(throttle, 0.5));
  EXPECT_TRUE(reopenDue(throttle, 1.0));
}

}  // namespace

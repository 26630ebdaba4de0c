// How often one kind of report line is written, on a clock the test sets.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/report_rate.h"

namespace {

TEST(ReportRate, TheFirstLineThenOneAnIntervalWithTheCountHeldBack) {
  struct Step {
    double now;
    bool write;
    long held;  // said with a line written
  };
  // An interval of 10 s: a flood from 0 s, a pause, then one more line.
  const std::vector<Step> steps = {
      {0.0, true, 0},    {0.001, false, 0}, {5.0, false, 0}, {9.999, false, 0},
      {10.0, true, 3},   {10.5, false, 0},  {19.9, false, 0}, {20.0, true, 2},
      {100.0, true, 0},  {100.0, false, 0},
  };
  ReportRate rate;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.now);
    const ReportDecision decision = admitReportLine(rate, step.now);
    EXPECT_EQ(decision.write, step.write);
    EXPECT_EQ(decision.held, step.held);
  }
  EXPECT_EQ(takeHeldReportLines(rate), 1) << "the last line, held back";
  EXPECT_EQ(takeHeldReportLines(rate), 0) << "said once";
}

TEST(ReportRate, AKindThatNeverRepeatsIsWrittenEveryTime) {
  ReportRate rate;
  rate.interval = 1.0;
  for (double now : {0.0, 1.0, 2.5, 60.0}) EXPECT_TRUE(admitReportLine(rate, now).write) << now;
  EXPECT_EQ(takeHeldReportLines(rate), 0);
}

TEST(ReportRate, TheCountGoesAfterTheLine) {
  EXPECT_EQ(withHeldCount("huepilot: mqtt: a window was refused", 0), "huepilot: mqtt: a window was refused");
  EXPECT_EQ(withHeldCount("huepilot: mqtt: a window was refused", 4999),
            "huepilot: mqtt: a window was refused (and 4999 more like it since the last)");
}

}  // namespace

// The warnings of the seven values, as a table: each bound at and beyond the
// ends of its range, -1 as an upper and as a lower bound, a reversed hue
// with and without --hue-wrap, and the arguments after the seventh.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apps/huepilot/argument_warnings.h"

namespace {

const unsigned int minusOne = 4294967295u;

TEST(ArgumentWarnings, SayWhatTheWindowWillDo) {
  const ColourWindow plain = {8, 24, 150, 255, 120, 255};
  const struct {
    const char* what;
    ColourWindow window;
    std::vector<std::string> ignored;
    std::vector<std::string> warnings;
  } cases[] = {
      {"in range", plain, {}, {}},
      {"at the ends", {0, 180, 0, 255, 0, 255}, {}, {}},
      {"-1 as the upper bounds", {0, minusOne, 0, minusOne, 0, minusOne}, {}, {}},
      {"a hue above 180", {8, 181, 150, 255, 120, 255}, {}, {"hMax 181 lies outside 0 to 180 (-1 means no limit)"}},
      {"a value above 255", {8, 24, 150, 255, 120, 300}, {}, {"vMax 300 lies outside 0 to 255 (-1 means no limit)"}},
      {"-1 as a lower bound",
       {8, 24, minusOne, 255, 120, 255},
       {},
       {"sMin -1 lies outside 0 to 255: the window selects nothing"}},
      {"a lower bound above its range",
       {200, minusOne, 150, 255, 256, 255},
       {},
       {"hMin 200 lies outside 0 to 180: the window selects nothing",
        "vMin 256 lies outside 0 to 255: the window selects nothing"}},
      {"a reversed hue",
       {170, 10, 150, 255, 120, 255},
       {},
       {"hMin 170 lies above hMax 10: without --hue-wrap the window selects no hue (with it, hue >= 170 or <= 10)"}},
      {"arguments after the seventh", plain, {"9"}, {"1 argument after the seven values is ignored: '9'"}},
      {"two of them", plain, {"9", "x y"}, {"2 arguments after the seven values are ignored: '9' 'x y'"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(argumentWarnings(c.window, c.ignored), c.warnings);
  }
  ColourWindow wrapped = {170, 10, 150, 255, 120, 255};
  wrapped.hueWrap = true;
  EXPECT_EQ(argumentWarnings(wrapped, {}), std::vector<std::string>{});
}

}  // namespace

// huepilot --help as a newcomer reads it: the options under six headings,
// each option once, under the heading of what it sets; the hue range told
// as huepilot-tune tells it.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "support/test_app_support.h"

namespace {

// Rebuilds from the text of --help which heading each option stands under, then compares that with
// the options of the usage line and with a fixed sample. The order of the lines carries the
// meaning: the first is the usage line, a later heading line sets the current heading, and the
// option rows after it are filed under it. The helper here strips the leading spaces of each line
// and joins the lines with single spaces, so a phrase is found even where the help wraps it.
std::string joinedLines(const std::string& text) {
  std::string joined;
  for (const std::string& line : lines(text)) {
    std::string trimmed = line;
    trimmed.erase(0, trimmed.find_first_not_of(' '));
    joined += (joined.empty() ? "" : " ") + trimmed;
  }
  return joined;
}

TEST(Help, GroupsTheOptionsByWhatTheySetAndShowsEachOnce) {
  RunOptions noSerial;
  noSerial.withSerial = false;
  const RunResult help = runHuepilot({"--help"}, noSerial);
  ASSERT_EQ(help.status, 0);
  const std::vector<std::string> text = lines(help.out);
  // text[0] is read below, so an empty output has to end the test here.
  ASSERT_FALSE(text.empty());

  // Every option of the usage line, and --help and --version, once, under
  // a heading.
  std::vector<std::string> usage = {"--help", "--version"};
  // Takes a long option that directly follows an opening bracket: "[--camera" gives "--camera".
  // Group 1 leaves the bracket out.
  const std::regex option("\\[(--[a-z-]+)");
  for (std::sregex_iterator it(text[0].begin(), text[0].end(), option), end; it != end; ++it) {
    usage.push_back((*it)[1]);
  }
  std::map<std::string, std::string> headingOf;
  std::vector<std::string> headings;
  std::string heading;
  // Exactly two spaces come before the name, so a deeper-indented continuation line that mentions
  // an option is not taken for a row.
  const std::regex row("^  (--[a-z-]+)( |$)");
  for (std::size_t k = 1; k < text.size(); ++k) {
    std::smatch match;
    // The test for an empty line comes first because back() on an empty string is undefined.
    if (!text[k].empty() && text[k].back() == ':' && text[k][0] != ' ') {
      heading = text[k];
      headings.push_back(heading);
    } else if (std::regex_search(text[k], match, row)) {
      EXPECT_EQ(headingOf.count(match[1]), 0u) << match[1] << " shown twice";
      headingOf[match[1]] = heading;
    }
  }
  EXPECT_EQ(headings, (std::vector<std::string>{"Camera:", "Colour and targets:", "Steering and follow:",
                                                "Outputs and links:", "Page and settings:", "Service:"}));
  // The sizes must be compared before the loop below, where headingOf[name] adds an empty entry
  // for a missing name. Equal sizes also rule out a row that the usage line lacks.
  EXPECT_EQ(headingOf.size(), usage.size());
  for (const std::string& name : usage) EXPECT_NE(headingOf[name], "") << name << " under no heading";
  const std::map<std::string, std::string> some = {
      {"--camera", "Camera:"},          {"--realtime", "Camera:"},
      {"--signature", "Colour and targets:"}, {"--hold", "Colour and targets:"},
      {"--serial", "Steering and follow:"},   {"--drive", "Steering and follow:"},
      {"--blobs-out", "Outputs and links:"},  {"--mqtt", "Outputs and links:"},
      {"--rewind", "Outputs and links:"},     {"--serve", "Page and settings:"},
      {"--settings-file", "Page and settings:"}, {"--stats", "Service:"},
      {"--stop-on-exit", "Service:"}};
  for (const auto& s : some) EXPECT_EQ(headingOf[s.first], s.second) << s.first;

  // The same hue range in both programs.
  const std::string range = "hue 0-180, saturation and value 0-255";
  EXPECT_NE(joinedLines(help.out).find(range), std::string::npos);
  EXPECT_NE(joinedLines(runTune({"--help"}).out).find(range), std::string::npos);
}

}  // namespace

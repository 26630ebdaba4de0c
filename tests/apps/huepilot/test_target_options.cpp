// The options of several targets: their values, their problems, their
// start-up lines and their text as arguments.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/huepilot/options.h"
#include "apps/huepilot/target_options.h"
#include "support/program_arguments.h"

namespace {

// The tests feed option lists through the real command-line parser and check either the settings
// that come out or the exact text of the refusal. Every list goes through one helper, which
// completes it with the positional integers and returns outcome, problem and parsed line together.
// For accepted lists, the settings are also written back as arguments and as start-up lines, so a
// change to one of the three forms shows against the others. Refused lists sit in tables, one bad
// value each, and are compared with the whole message.
struct Parsed {
  ParseOutcome outcome;
  std::string problem;
  CommandLine line;
};

// The seven integers go after the options, so each list is a complete command line and an error
// can come only from the options under test. The first six are the positional window, which counts
// as signature 1.
Parsed parse(std::vector<std::string> options) {
  for (const char* integer : {"8", "24", "150", "255", "120", "255", "0"}) options.push_back(integer);
  ProgramArguments argv("huepilot", options);
  Parsed p;
  p.outcome = parseCommandLine(argv.argc(), argv.argv(), p.line, p.problem);
  return p;
}

TEST(TargetOptions, ValuesAsGiven) {
  // The two spellings, a separate value and one joined with "=", are both used here and must give
  // the same kind of entry.
  const Parsed p = parse({"--signature", "100,120,150,255,120,255", "--signature=175,5,100,255,0,255", "--min-fullness",
                          "0.5", "--aspect", "0.25,4", "--target", "sticky", "--target-signature", "3,1", "--hold",
                          "4", "--blobs-out", "/tmp/x"});
  ASSERT_EQ(p.outcome, parseRun) << p.problem;
  const TargetSettings& t = p.line.targets;
  // The positional window is not in this list, so index 0 is signature 2 and index 1 is signature
  // 3, the numbers the report prints and --target-signature takes.
  ASSERT_EQ(t.signatures.size(), 2u);
  EXPECT_EQ(t.signatures[0].hMin, 100u);
  EXPECT_EQ(t.signatures[0].vMax, 255u);
  // The flag is set even for 100 to 120, which does not pass the end of the hue scale. Bounds such
  // as 175 to 5 are kept in the order given, not swapped.
  EXPECT_TRUE(t.signatures[0].hueWrap);
  EXPECT_EQ(t.signatures[1].hMin, 175u);
  EXPECT_EQ(t.signatures[1].hMax, 5u);
  EXPECT_TRUE(t.signatures[1].hueWrap);
  EXPECT_EQ(t.minFullness, 0.5);
  EXPECT_EQ(t.minAspect, 0.25);
  EXPECT_EQ(t.maxAspect, 4);
  EXPECT_EQ(t.choice.rule, targetSticky);
  // The order given is kept, 3 before 1, not sorted.
  EXPECT_EQ(t.choice.signatures, (std::vector<int>{3, 1}));
  EXPECT_EQ(t.holdFrames, 4);
  EXPECT_EQ(p.line.blobsOut, "/tmp/x");
  // The text has one fixed form whatever spelling was used: the "=" is gone, and each option ends
  // with a space, the last one too. The --blobs-out path is held outside these settings, so it is
  // absent here and appears only in the report.
  EXPECT_EQ(targetSettingsArguments(t),
            "--signature 100,120,150,255,120,255 --signature 175,5,100,255,0,255 --min-fullness 0.5 "
            "--aspect 0.25,4 --target sticky --target-signature 3,1 --hold 4 ");
  std::ostringstream report;
  reportOptionSettings(report, p.line);
  EXPECT_EQ(report.str(),
            "signature 2: 100 120 150 255 120 255\nsignature 3: 175 5 100 255 0 255\n"
            "blob fullness: at least 0.5\nblob aspect: 0.25 to 4\ntarget: sticky\ntarget signatures: 3 1\n"
            "hold: 4 frames\nblobs out: /tmp/x\n");
}

TEST(TargetOptions, DefaultsAreTheBehaviourWithoutThem) {
  // Naming the default rule must leave no trace: both the argument text and the report stay empty,
  // as for a line without options.
  const Parsed p = parse({"--target", "largest"});
  ASSERT_EQ(p.outcome, parseRun) << p.problem;
  const TargetSettings& t = p.line.targets;
  EXPECT_TRUE(t.signatures.empty());
  EXPECT_EQ(t.minFullness, 0);
  // A user cannot ask for this 0, since --aspect refuses a MIN of 0.
  EXPECT_EQ(t.minAspect, 0);
  EXPECT_EQ(t.choice.rule, targetLargest);
  EXPECT_TRUE(t.choice.signatures.empty());
  EXPECT_EQ(t.holdFrames, 0);
  EXPECT_TRUE(p.line.blobsOut.empty());
  EXPECT_EQ(targetSettingsArguments(t), "");
  std::ostringstream report;
  reportOptionSettings(report, p.line);
  EXPECT_EQ(report.str(), "");
}

TEST(TargetOptions, BadValuesAreNamed) {
  // Seven windows and the positional one make eight, the most allowed; the list after it adds a
  // ninth and must be refused.
  const std::vector<std::string> sevenSignatures = {
      "--signature", "1,2,3,4,5,6", "--signature", "1,2,3,4,5,6", "--signature", "1,2,3,4,5,6", "--signature",
      "1,2,3,4,5,6", "--signature", "1,2,3,4,5,6", "--signature", "1,2,3,4,5,6", "--signature", "1,2,3,4,5,6"};
  std::vector<std::string> eight = sevenSignatures;
  eight.insert(eight.end(), {"--signature", "1,2,3,4,5,6"});
  struct Case {
    std::vector<std::string> args;
    const char* problem;
  };
  // Two kinds of refusal are told apart: a value malformed in itself, such as signature 0, and a
  // well-formed one that does not fit the rest of the line, such as signature 2 when only the
  // positional window exists.
  const Case cases[] = {
      {{"--signature", "1,2,3,4,5"}, "--signature: not six bounds hMin,hMax,sMin,sMax,vMin,vMax: '1,2,3,4,5'"},
      {{"--signature", "1,2,3,4,5,6,"}, "--signature: not six bounds hMin,hMax,sMin,sMax,vMin,vMax: '1,2,3,4,5,6,'"},
      {{"--signature", "1,2,x,4,5,6"}, "--signature: not six bounds hMin,hMax,sMin,sMax,vMin,vMax: '1,2,x,4,5,6'"},
      {{"--signature", "181,0,0,0,0,0"}, "--signature: hMin is not from 0 to 180: '181,0,0,0,0,0'"},
      {{"--signature", "0,10,0,255,0,-1"}, "--signature: vMax is not from 0 to 255: '0,10,0,255,0,-1'"},
      {eight, "--signature: at most 8 windows in all, the positional one included"},
      {{"--min-fullness", "1.5"}, "--min-fullness: not a number from 0 to 1: '1.5'"},
      {{"--min-fullness", "nan"}, "--min-fullness: not a number from 0 to 1: 'nan'"},
      {{"--aspect", "2,1"}, "--aspect: not MIN,MAX with 0 < MIN <= MAX (box width / height): '2,1'"},
      {{"--aspect", "0,1"}, "--aspect: not MIN,MAX with 0 < MIN <= MAX (box width / height): '0,1'"},
      {{"--aspect", "1"}, "--aspect: not MIN,MAX with 0 < MIN <= MAX (box width / height): '1'"},
      {{"--target", "nearest"}, "--target: not largest or sticky: 'nearest'"},
      {{"--target-signature", "0"}, "--target-signature: not signatures 1 to 8 such as 2,1: '0'"},
      {{"--target-signature", "1,,2"}, "--target-signature: not signatures 1 to 8 such as 2,1: '1,,2'"},
      {{"--target-signature", "2"},
       "--target-signature 2: there are 1 signatures (the positional window and 0 --signature)"},
      {{"--hold", "0"}, "--hold: not a number of processed frames from 1 to 1000000: '0'"},
      {{"--hold", "2.5"}, "--hold: not a number of processed frames from 1 to 1000000: '2.5'"},
  };
  for (const Case& c : cases) {
    const Parsed p = parse(c.args);
    EXPECT_EQ(p.outcome, parseError) << c.problem;
    EXPECT_EQ(p.problem, c.problem);
  }
  // The accepted side of the limit, so that a bound one too strict fails as well.
  const Parsed seven = parse(sevenSignatures);
  EXPECT_EQ(seven.outcome, parseRun) << seven.problem;
}

TEST(TargetOptions, ColourCodesAndTheRegion) {
  const Parsed p = parse({"--signature", "100,120,150,255,120,255", "--colour-code", "2,1,2", "--target-signature",
                          "12,1,21", "--region", "10,20,300,200"});
  ASSERT_EQ(p.outcome, parseRun) << p.problem;
  // Given as 2,1,2: the repeat is dropped and the rest sorted, unlike the target signatures, whose
  // order is kept.
  EXPECT_EQ(p.line.targets.codeSignatures, (std::vector<int>{1, 2}));
  // A code's digits are signature numbers read in base 8: 12 is 1 * 8 + 2 = 10 and 21 is 2 * 8 + 1
  // = 17, while the single digit 1 stays plain signature 1.
  EXPECT_EQ(p.line.targets.choice.signatures, (std::vector<int>{10, 1, 17})) << "codes in octal";
  EXPECT_EQ(p.line.tracking.region, cv::Rect(10, 20, 300, 200));
  // The codes are written back in octal, so 10 and 17 become 12 and 21 again and the text can be
  // parsed anew.
  EXPECT_EQ(targetSettingsArguments(p.line.targets),
            "--signature 100,120,150,255,120,255 --target-signature 12,1,21 --colour-code 1,2 ");
  EXPECT_EQ(trackingArguments(p.line.tracking, optionsOnly), "--region 10,20,300,200");
  std::ostringstream report;
  reportOptionSettings(report, p.line);
  EXPECT_EQ(report.str(), "region: 10,20,300,200\nsignature 2: 100 120 150 255 120 255\n"
                          "target signatures: 12 1 21\ncolour code tags: signatures 1,2\n");
  struct Case {
    std::vector<std::string> args;
    const char* problem;
  };
  // Each digit of a code must be a signature marked with --colour-code. With only 1 marked, 12
  // passes its first digit and is refused for the second; 18 fails earlier, as 8 is no octal
  // digit.
  const Case cases[] = {
      {{"--colour-code", "8"}, "--colour-code: not signatures 1 to 7 such as 1,2: '8'"},
      {{"--colour-code", "1,0"}, "--colour-code: not signatures 1 to 7 such as 1,2: '1,0'"},
      {{"--colour-code", "2"}, "--colour-code 2: there are 1 signatures (the positional window and 0 --signature)"},
      {{"--target-signature", "18"}, "--target-signature: not a colour code of 2 to 5 octal digits 1 to 7 such as 12: '18'"},
      {{"--target-signature", "123456"},
       "--target-signature: not a colour code of 2 to 5 octal digits 1 to 7 such as 12: '123456'"},
      {{"--target-signature", "11"}, "--target-signature 11: signature 1 is not marked with --colour-code"},
      {{"--colour-code", "1", "--target-signature", "12"},
       "--target-signature 12: signature 2 is not marked with --colour-code"},
      {{"--region", "1,2,3"}, "--region: not X,Y,W,H in whole pixels with W and H at least 1: '1,2,3'"},
      {{"--region", "-1,0,5,5"}, "--region: not X,Y,W,H in whole pixels with W and H at least 1: '-1,0,5,5'"},
      {{"--region", "0,0,0,5"}, "--region: not X,Y,W,H in whole pixels with W and H at least 1: '0,0,0,5'"},
      {{"--region", "0,0,5,5,"}, "--region: not X,Y,W,H in whole pixels with W and H at least 1: '0,0,5,5,'"},
  };
  for (const Case& c : cases) {
    const Parsed bad = parse(c.args);
    EXPECT_EQ(bad.outcome, parseError) << c.problem;
    EXPECT_EQ(bad.problem, c.problem);
  }
}

}  // namespace

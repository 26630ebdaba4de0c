// huepilot --serve with two colour signatures, over HTTP on loopback: the
// mask of the signature a picture request names, each signature's targets
// counted in the status, and the command lines with every signature; a
// signature that does not exist refused.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "support/test_app_support.h"
#include "support/two_colour_still.h"

using nlohmann::json;

namespace {

// Runs huepilot on a clip of one still picture and asks its page for masks while it runs, then
// judges the answers once it has exited. The duringRun callback does the asking: it returns until
// the page's address shows up on standard error, makes its requests in one go, sets done and ends
// the run with SIGTERM. Results travel from the callback to the assertions through captured
// locals, so a run that never answers shows up as a zero status or a null json.
const cv::Size frameSize = stillSize;

// The share of a target's pixels the mask holds (its middle, which the
// smoothing leaves whole).
double maskShare(const cv::Mat& mask, const cv::Rect& target) {
  // The 4 pixels cut from each side mean a target must be over 8 pixels wide and high and lie
  // inside the mask. A 60x60 target is judged on 52x52, or 2704 pixels, so a share above 0.95
  // needs at least 2569 of them.
  const cv::Rect middle(target.x + 4, target.y + 4, target.width - 8, target.height - 8);
  // The mask arrives as a JPEG, whose pixels can stray from pure black and white, hence the
  // threshold at 128.
  return cv::countNonZero(mask(middle) > 128) / static_cast<double>(middle.area());
}

// Status 0 means no answer came; the mask stays empty unless the status is 200.
struct Views {
  int status = 0;
  cv::Mat mask;
};

// The signature is a ready piece of query, such as "&signature=2", or empty to name none.
Views maskOf(httplib::Client& client, const std::string& token, const std::string& signature) {
  Views views;
  auto answer = client.Get("/frame.jpg?view=mask" + signature + "&token=" + token);
  if (!answer) return views;
  views.status = answer->status;
  if (answer->status == 200) {
    // Decoded to one channel, which countNonZero requires.
    views.mask = cv::imdecode(std::vector<uchar>(answer->body.begin(), answer->body.end()), cv::IMREAD_GRAYSCALE);
  }
  return views;
}

TEST(LiveSignatureViews, EachSignaturesMaskItsTargetsAndTheWholeCommandLine) {
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  const std::string clip = stillSequence(dir.path, twoColourFrame(), 3999);
  ASSERT_FALSE(clip.empty());
  json status;
  Views first, second, unnamed, third, zero;
  bool done = false;
  std::string problem;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  RunOptions options{dir.path};
  options.duringRun = [&](RunControl& control) {
    if (done) return;
    std::smatch match;
    static const std::regex address("serving the tuning page at http://127\\.0\\.0\\.1:([0-9]+)/\\?token=(\\w+)\n");
    // A time-out skips the search and the requests below but still reaches the kill, so the run
    // ends and the problem is reported.
    if (std::chrono::steady_clock::now() > deadline) problem = "timed out";
    if (problem.empty() && !std::regex_search(control.sofar->err, match, address)) return;
    if (problem.empty()) {
      httplib::Client client("127.0.0.1", std::stoi(match[1]));
      const std::string token = match[2];
      // The encoder runs once someone watches: the status asks until a
      // frame has gone through it.
      for (int tries = 0; tries < 100 && (status.is_null() || status["frame"] == 0); ++tries) {
        // A failed request leaves status as it was, and the loop gives up after 100 tries.
        auto answer = client.Get("/status?token=" + token);
        if (answer && answer->status == 200) status = json::parse(answer->body);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      first = maskOf(client, token, "&signature=1");
      second = maskOf(client, token, "&signature=2");
      unnamed = maskOf(client, token, "");
      // Signatures count from 1 and this run has two, so 3 and 0 are the nearest numbers outside
      // the range.
      third = maskOf(client, token, "&signature=3");
      zero = maskOf(client, token, "&signature=0");
    }
    done = true;
    ::kill(control.pid, SIGTERM);
  };
  std::vector<std::string> args = {"--serve", "0", "--signature", blueSignature, "--camera", clip};
  args.insert(args.end(), greenWindow.begin(), greenWindow.end());
  const RunResult run = runHuepilot(args, options);
  ASSERT_EQ(problem, "") << run.err;
  ASSERT_TRUE(done) << run.err;

  ASSERT_EQ(second.status, 200);
  // Checked before maskShare, which would throw on an empty or smaller mask.
  ASSERT_EQ(second.mask.size(), frameSize);
  EXPECT_GT(maskShare(second.mask, blueTarget), 0.95);
  EXPECT_EQ(maskShare(second.mask, greenTarget), 0);
  // A request that names no signature must get signature 1's mask.
  for (const Views* one : {&first, &unnamed}) {
    ASSERT_EQ(one->status, 200);
    ASSERT_EQ(one->mask.size(), frameSize);
    EXPECT_GT(maskShare(one->mask, greenTarget), 0.95);
    EXPECT_EQ(maskShare(one->mask, blueTarget), 0);
  }
  EXPECT_EQ(third.status, 400);
  EXPECT_EQ(zero.status, 400);

  ASSERT_TRUE(status.is_object()) << run.err;
  // The picture holds two targets, yet blobs is 1; signatureTargets has the count for each
  // signature.
  EXPECT_EQ(status["blobs"], 1);
  EXPECT_EQ(status["signatureTargets"], json::array({1, 1})) << status.dump();
  // The options for serving and the camera are not part of this line, and with nothing changed on
  // the page both command lines are the same.
  const std::string whole = std::string("huepilot --signature ") + blueSignature + " 40 80 100 255 100 255 0";
  EXPECT_EQ(status["commandLine"], whole);
  EXPECT_EQ(status["startCommandLine"], whole);
}

// With --region, signature 2's mask is the loop's: nothing outside the
// region, where no pixel is tested (the blue target lies right of it).
TEST(LiveSignatureViews, TheSecondSignaturesMaskLeavesOutWhatLiesOutsideTheRegion) {
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  const std::string clip = stillSequence(dir.path, twoColourFrame(), 3999);
  ASSERT_FALSE(clip.empty());
  Views second;
  bool done = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  RunOptions options{dir.path};
  options.duringRun = [&](RunControl& control) {
    std::smatch match;
    static const std::regex address("serving the tuning page at http://127\\.0\\.0\\.1:([0-9]+)/\\?token=(\\w+)\n");
    // Read once, so that the requests below run only with match filled in. When late, second keeps
    // status 0 and the assertion after the run fails.
    const bool late = std::chrono::steady_clock::now() > deadline;
    if (done || (!late && !std::regex_search(control.sofar->err, match, address))) return;
    if (!late) {
      httplib::Client client("127.0.0.1", std::stoi(match[1]));
      for (int tries = 0; tries < 100 && second.mask.empty(); ++tries) {
        second = maskOf(client, match[2], "&signature=2");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
    done = true;
    ::kill(control.pid, SIGTERM);
  };
  // The region spans x 0 to 319 over the full height.
  std::vector<std::string> args = {"--serve", "0",         "--region", "0,0,320,480",
                                   "--signature", blueSignature, "--camera", clip};
  args.insert(args.end(), greenWindow.begin(), greenWindow.end());
  const RunResult run = runHuepilot(args, options);
  ASSERT_EQ(second.status, 200) << run.err;
  ASSERT_EQ(second.mask.size(), frameSize);
  // The first test finds over 0.95 of this target with the same signature, so the zero here comes
  // from the region.
  EXPECT_EQ(maskShare(second.mask, blueTarget), 0);
}

}  // namespace

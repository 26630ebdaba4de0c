// The window mailbox: what a writer posts reaches the loop's next take, the
// last post for a signature wins, and the loop never waits for a writer.
#include <mutex>

#include <gtest/gtest.h>

#include "track/window_mailbox.h"

namespace {

const ColourWindow start = {10, 20, 30, 40, 50, 60};
// The lower hue bound lies above the upper one, so the final true is needed: the hues run from 170
// up through 0 to 8.
const ColourWindow red = {170, 8, 100, 255, 80, 255, true};
const ColourWindow green = {50, 70, 100, 255, 80, 255};

// Comparing the argument text covers the six bounds and the wrap flag at once, and a failure
// prints both windows readably.
void expectWindow(const ColourWindow& seen, const ColourWindow& expected) {
  EXPECT_EQ(colourWindowArguments(seen), colourWindowArguments(expected));
}

TEST(WindowMailbox, TheLastPostBeforeATakeIsTakenOnce) {
  WindowMailbox mailbox;
  ColourWindow current = start;
  EXPECT_FALSE(takePostedWindow(mailbox, current)) << "nothing posted";
  expectWindow(current, start);

  // Two posts with no take between them: the second replaces the first rather than queueing behind
  // it, so one take empties the mailbox.
  postWindow(mailbox, green);
  postWindow(mailbox, red);
  EXPECT_TRUE(takePostedWindow(mailbox, current));
  expectWindow(current, red);
  EXPECT_FALSE(takePostedWindow(mailbox, current)) << "taken already";
  expectWindow(current, red);

  // The window in place again: taken, and nothing changes.
  postWindow(mailbox, red);
  // The result says whether the caller's window changed, not whether something had been posted.
  EXPECT_FALSE(takePostedWindow(mailbox, current));
  postWindow(mailbox, start);
  EXPECT_TRUE(takePostedWindow(mailbox, current));
  expectWindow(current, start);
}

TEST(WindowMailbox, EachSignatureHasItsOwnWindow) {
  WindowMailbox mailbox;
  // Posted in the opposite order to the takes below, so a window must be found by its signature
  // number and not by its turn.
  postWindow(mailbox, green, 2);
  postWindow(mailbox, red, 1);
  ColourWindow first = start, second = start;
  EXPECT_TRUE(takePostedWindow(mailbox, first, 1));
  expectWindow(first, red);
  EXPECT_TRUE(takePostedWindow(mailbox, second, 2));
  expectWindow(second, green);
  EXPECT_FALSE(takePostedWindow(mailbox, first, 1));
  EXPECT_FALSE(takePostedWindow(mailbox, second, 2));
}

TEST(WindowMailbox, TheLoopDoesNotWaitForAWriterAndTakesTheWindowNextTime) {
  WindowMailbox mailbox;
  postWindow(mailbox, red);
  ColourWindow current = start;
  {
    // This same thread holds the mutex, so the take may only try the lock; a blocking lock here
    // could hang the test. The inner scope releases it before the next take.
    std::lock_guard<std::mutex> writer(mailbox.mutex);  // a writer in the middle of its post
    EXPECT_FALSE(takePostedWindow(mailbox, current));
  }
  expectWindow(current, start);
  // The refused take must leave the post pending, or red would be lost.
  EXPECT_TRUE(takePostedWindow(mailbox, current));
  expectWindow(current, red);
}

TEST(WindowMailbox, ARegionIsTakenOnceBesideTheWindows) {
  WindowMailbox mailbox;
  cv::Rect region;
  ColourWindow current = start;
  EXPECT_FALSE(takePostedRegion(mailbox, region));
  postRegion(mailbox, cv::Rect(0, 100, 640, 380));
  postWindow(mailbox, green);
  postRegion(mailbox, cv::Rect(0, 240, 640, 240));
  EXPECT_TRUE(takePostedWindow(mailbox, current));
  // One flag covers windows and regions, so taking the window must not clear it while a region
  // waits.
  EXPECT_TRUE(mailbox.pending.load()) << "the region is still to be taken";
  EXPECT_TRUE(takePostedRegion(mailbox, region));
  EXPECT_EQ(region, cv::Rect(0, 240, 640, 240)) << "the last posted";
  EXPECT_FALSE(takePostedRegion(mailbox, region)) << "taken already";
  EXPECT_FALSE(mailbox.pending.load());
  postRegion(mailbox, cv::Rect(0, 240, 640, 240));
  EXPECT_FALSE(takePostedRegion(mailbox, region)) << "the same region changes nothing";
  // An empty rectangle is a real post, distinct from having posted nothing.
  postRegion(mailbox, cv::Rect());
  EXPECT_TRUE(takePostedRegion(mailbox, region));
  EXPECT_TRUE(region.empty()) << "the whole frame again";
}

}  // namespace

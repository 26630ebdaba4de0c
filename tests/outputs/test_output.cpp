// What every output shares: the one hand-over queue's two ways of being
// full, and the outputs finished once, the last started first.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <string>

#include "outputs/handover_queue.h"
#include "outputs/output.h"

namespace {

TEST(HandoverQueue, AFullLinkQueueDropsItsOldest) {
  HandoverQueue<int> queue;
  queue.capacity = 3;
  for (int n = 1; n <= 5; ++n) pushDroppingOldest(queue, n);
  std::deque<int> taken;
  ASSERT_TRUE(takeQueued(queue, taken, std::chrono::milliseconds(0)));
  EXPECT_EQ(taken, (std::deque<int>{3, 4, 5}));
  EXPECT_EQ(queue.dropped, 2);
  closeQueue(queue);
  EXPECT_FALSE(takeQueued(queue, taken, std::chrono::milliseconds(0)));  // closed and empty
}

TEST(HandoverQueue, AQueueOfLinesRefusesNewOnesWhileTheTakerIsBehind) {
  HandoverQueue<std::string> queue;
  queue.capacity = 2;
  EXPECT_TRUE(pushUnlessFull(queue, std::string("one")));
  EXPECT_TRUE(pushUnlessFull(queue, std::string("two")));
  EXPECT_FALSE(pushUnlessFull(queue, std::string("three")));
  std::string item;
  ASSERT_TRUE(takeOneQueued(queue, item));
  EXPECT_EQ(item, "one");
  // Taken but not yet written: it still counts against the bound.
  EXPECT_FALSE(pushUnlessFull(queue, std::string("three")));
  doneWithItem(queue);
  EXPECT_TRUE(pushUnlessFull(queue, std::string("four")));
  ASSERT_TRUE(takeOneQueued(queue, item));
  EXPECT_EQ(item, "two");
  ASSERT_TRUE(takeOneQueued(queue, item));
  EXPECT_EQ(item, "four");
  closeQueue(queue);
  EXPECT_FALSE(takeOneQueued(queue, item));
}

TEST(Outputs, TakesGoToTheLoopInOrderOfStartAndFinishesRunOnceInReverse) {
  Outputs outputs;
  FrameConsumers consumers;
  std::string calls;
  for (const char* name : {"a", "b", "c"}) {
    Output output;
    output.take = [&calls, name](const FrameOutcome&) { calls += std::string("take ") + name + ";"; };
    output.finish = [&calls, name] { calls += std::string("finish ") + name + ";"; };
    addOutput(outputs, consumers, output);
  }
  addOutput(outputs, consumers, Output());  // an output that was not asked for: nothing to take or finish
  handToConsumers(consumers, FrameOutcome());
  finishOutputs(outputs);
  finishOutputs(outputs);
  EXPECT_EQ(calls, "take a;take b;take c;finish c;finish b;finish a;");
}

}  // namespace

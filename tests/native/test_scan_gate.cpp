#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "ui/scan_gate.h"

namespace {

TEST(ScanGate, OrdinaryChainSetsTheTimerAfterEachSlice) {
  ScanGate gate = {};
  ASSERT_EQ(ScanGateEnter(&gate), 1);
  EXPECT_EQ(ScanGateLeave(&gate, SCAN_YIELD), GATE_SET_TIMER);
  ASSERT_EQ(ScanGateEnter(&gate), 1);
  EXPECT_EQ(ScanGateLeave(&gate, SCAN_YIELD), GATE_SET_TIMER);
}

TEST(ScanGate, EveryOtherResultEndsTheChain) {
  for (ScanResult r : {SCAN_DONE, SCAN_FAILED, SCAN_BACK_TO_SETUP}) {
    ScanGate gate = {};
    ASSERT_EQ(ScanGateEnter(&gate), 1);
    EXPECT_EQ(ScanGateLeave(&gate, r), GATE_END_CHAIN) << r;
  }
}

TEST(ScanGate, MessagesDuringAStepAreHeldAndSentOnceAfterIt) {
  ScanGate gate = {};
  ASSERT_EQ(ScanGateEnter(&gate), 1);
  EXPECT_EQ(ScanGateEnter(&gate), 0);  // from a message box's nested loop
  EXPECT_EQ(ScanGateEnter(&gate), 0);  // and another: still one next step
  EXPECT_EQ(ScanGateLeave(&gate, SCAN_YIELD), GATE_POST_STEP);
  // The remembered message is spent: the next slice goes back to the timer.
  ASSERT_EQ(ScanGateEnter(&gate), 1);
  EXPECT_EQ(ScanGateLeave(&gate, SCAN_YIELD), GATE_SET_TIMER);
}

TEST(ScanGate, HeldMessageIsDroppedWhenTheScanEnds) {
  for (ScanResult r : {SCAN_DONE, SCAN_FAILED, SCAN_BACK_TO_SETUP}) {
    ScanGate gate = {};
    ASSERT_EQ(ScanGateEnter(&gate), 1);
    EXPECT_EQ(ScanGateEnter(&gate), 0);
    EXPECT_EQ(ScanGateLeave(&gate, r), GATE_END_CHAIN) << r;
    // Nothing carries over into the next installation's chain.
    ASSERT_EQ(ScanGateEnter(&gate), 1);
    EXPECT_EQ(ScanGateLeave(&gate, SCAN_YIELD), GATE_SET_TIMER);
  }
}

// The one sequence that brings a second step message into a running step:
// the abort question answered No while the last slice's timer is pending,
// and the step that the fresh message starts shows a message box, inside
// which the timer fires. Replayed over a model of the dialog's queue: the
// slices must follow one another and one step must stay outstanding.
TEST(ScanGate, AbortAnsweredNoWithPendingTimerKeepsOneChain) {
  ScanGate gate = {};
  std::deque<int> posted;  // MSG_SCAN_STEP messages in the queue
  bool timerPending = false;
  int nextSlice = 0;
  std::deque<int> slicesRun;
  const int sliceWithBox = 3;
  const int lastSlice = 6;

  auto outstanding = [&] { return static_cast<int>(posted.size()) + (timerPending ? 1 : 0); };
  auto fireTimer = [&] {
    timerPending = false;
    posted.push_back(1);
  };
  std::function<void()> deliver;
  int running = 0;  // steps in progress; a second one would re-enter ScanStep
  auto runStep = [&] {
    if (!ScanGateEnter(&gate)) return;
    ASSERT_EQ(running, 0) << "a step started inside another";
    running++;
    int slice = nextSlice++;
    slicesRun.push_back(slice);
    if (slice == sliceWithBox && timerPending) {
      fireTimer();  // inside the box's nested loop
      deliver();    // which also delivers the message the timer posted
    }
    running--;
    ScanResult r = slice == lastSlice ? SCAN_DONE : SCAN_YIELD;
    switch (ScanGateLeave(&gate, r)) {
      case GATE_SET_TIMER: timerPending = true; break;
      case GATE_POST_STEP: posted.push_back(1); break;
      case GATE_END_CHAIN: break;
    }
  };
  deliver = [&] {
    posted.pop_front();
    runStep();
  };

  posted.push_back(1);  // Install posts the first step
  deliver();            // slice 0
  fireTimer();
  deliver();            // slice 1
  fireTimer();
  deliver();            // slice 2; its timer is now pending
  posted.push_back(1);  // Cancel answered No before that timer fired
  ASSERT_EQ(outstanding(), 2);
  deliver();            // slice 3, with a box in which the timer fires
  EXPECT_EQ(outstanding(), 1);

  while (outstanding() > 0) {
    ASSERT_EQ(outstanding(), 1);
    if (posted.empty()) fireTimer();
    deliver();
  }
  EXPECT_EQ(slicesRun, (std::deque<int>{0, 1, 2, 3, 4, 5, 6}));
}

}  // namespace

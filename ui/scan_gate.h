// Keeps the chain of scan steps to one step at a time. A message box shown
// inside a step runs a nested message loop, and a stray step message can be
// delivered there (the abort question answered No while the last slice's
// timer is still pending). Such a message must not start a second step; it
// is remembered and sent again once the running step is over.
// Windows-free, so the rule can be checked natively.
#pragma once

#include "engine/install_session.h"

struct ScanGate {
  int inProgress;  // a ScanStep is running
  int deferred;    // a step message arrived while it was
};

enum ScanGateAction {
  GATE_END_CHAIN = 0,   // the scan is over: nothing follows
  GATE_SET_TIMER = 1,   // the usual pause before the next slice
  GATE_POST_STEP = 2,   // the remembered message, whose pause has passed
};

// 1 when a step may run now (and is then in progress); 0 when one already
// is, in which case the message is remembered.
int ScanGateEnter(ScanGate* gate);

// After the step returned result: what keeps exactly one next step
// outstanding. A remembered message stands for the next step only while the
// scan goes on.
ScanGateAction ScanGateLeave(ScanGate* gate, ScanResult result);

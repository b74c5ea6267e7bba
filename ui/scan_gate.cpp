/*
 * Two flags admit one step at a time and turn a refused one into an immediate post.
 */
#include "scan_gate.h"

int ScanGateEnter(ScanGate* gate) {
  if (gate->inProgress) {
    gate->deferred = 1;
    return 0;
  }
  gate->inProgress = 1;
  return 1;
}

ScanGateAction ScanGateLeave(ScanGate* gate, ScanResult result) {
  // Read before the reset below clears it.
  int deferred = gate->deferred;
  gate->inProgress = 0;
  gate->deferred = 0;
  if (result != SCAN_YIELD) return GATE_END_CHAIN;
  return deferred ? GATE_POST_STEP : GATE_SET_TIMER;
}

// The POSIX file seam with one planned failure: the call of the given
// index among the calls that open, create, remove or move something fails
// once, without doing anything, as a full disk or a locked file would.
#pragma once

#include <string>

struct FaultRecord {
  std::string call;  // "open", "create-dir", "remove-dir", "delete", "move"; empty: none failed
  std::string path;  // its (first) path
};

// index < 0 plans no failure. Also forgets the previous record.
void PlanFault(int index);
const FaultRecord& Fault();

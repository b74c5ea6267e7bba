// Test doubles for what the engine takes from the outside: the user
// interface (records what was shown, answers questions from a script), the
// running module's path and the payload checksum of "this" installer.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

struct ScriptedUi {
  std::vector<std::string> statuses;
  std::vector<std::pair<int, std::string>> errors;  // number, text
  std::vector<std::string> questions;
  std::deque<int> answers;  // 1 Yes, 0 No; an empty script answers Yes
  int overallPaints = 0;
  int filePaints = 0;
  int fileErases = 0;
  uint32_t fileBarWidth = 100;
  std::vector<std::pair<uint32_t, uint32_t>> fileProgress;  // count, total
  std::function<void()> onQuestion;  // runs while a question is open
};

ScriptedUi& Ui();
void ResetUi();

// FsModulePath answers this; ExpectedPayloadChecksum answers that.
extern std::string testModulePath;
extern uint32_t testPayloadChecksum;

/*
 * Records the engine's interface calls in one global ScriptedUi, which tests read and script
 * through Ui(). ResetUi clears that record but leaves the module path and checksum as set.
 */
#include "scripted_ui.h"

#include <cstring>

#include "engine/file_system.h"
#include "engine/install_session.h"
#include "engine/ui_seam.h"

namespace {
ScriptedUi state;
}

std::string testModulePath;
uint32_t testPayloadChecksum = 0;

ScriptedUi& Ui() { return state; }
void ResetUi() { state = ScriptedUi(); }

void UiSetStatus(const char* text) { state.statuses.emplace_back(text); }

void UiShowError(int number, const char* text) { state.errors.emplace_back(number, text); }

int UiAskYesNo(const char* text) {
  state.questions.emplace_back(text);
  // Runs after the question is recorded and before an answer is taken, so it can still add the
  // answer.
  if (state.onQuestion) state.onQuestion();
  if (state.answers.empty()) return 1;
  int answer = state.answers.front();
  state.answers.pop_front();
  return answer;
}

void UiPaintOverallProgress(FILE*) { state.overallPaints++; }

uint32_t UiFileBarWidth() { return state.fileBarWidth; }

void UiPaintFileProgress(uint32_t count, uint32_t total) {
  state.filePaints++;
  state.fileProgress.emplace_back(count, total);
}

void UiEraseFileBar() { state.fileErases++; }

size_t FsModulePath(char* out, size_t size) {
  // The closing zero must fit too: a path of 10 characters needs size 11. Otherwise 0 is returned
  // and out stays untouched.
  if (testModulePath.empty() || testModulePath.size() >= size) return 0;
  std::memcpy(out, testModulePath.c_str(), testModulePath.size() + 1);
  return testModulePath.size();
}

uint32_t ExpectedPayloadChecksum() { return testPayloadChecksum; }

/*
 * Picks title and flags from a table by kind, formats a numbered title where the table has none,
 * and passes both to MessageBoxA.
 */
#include "ui/message_box.h"

#include <cstdio>

#include "engine/installer_texts.h"

namespace {

enum {
  TITLE_BUFFER = 64,  // "Tovi Installation Error [n]" with room to spare
};

struct BoxStyle {
  const char* title;  // null: TITLE_ERROR_FORMAT with the failure number
  UINT flags;
};

// Indexed directly by MessageBoxKind, so rows must follow the enum's order; the assertion below
// checks only their number.
const BoxStyle BOX_STYLES[] = {
    {nullptr, MB_ICONERROR | MB_OK},             // BOX_ERROR
    {TITLE_QUESTION, MB_YESNO | MB_ICONQUESTION},  // BOX_QUESTION
    {nullptr, MB_YESNO | MB_ICONQUESTION},       // BOX_ERROR_QUESTION
    {TITLE_SUCCESS, MB_ICONINFORMATION},         // BOX_SUCCESS
    {TITLE_SYSTEM_ERROR, MB_SYSTEMMODAL | MB_ICONERROR},  // BOX_SYSTEM_ERROR
};
static_assert(sizeof BOX_STYLES / sizeof BOX_STYLES[0] == BOX_SYSTEM_ERROR + 1,
              "one style for every kind");

}  // namespace

int ShowMessageBox(HWND owner, MessageBoxKind kind, int number, const char* text) {
  const BoxStyle& style = BOX_STYLES[kind];
  // Declared outside the if because title may point into it until MessageBoxA returns.
  char numbered[TITLE_BUFFER];
  const char* title = style.title;
  if (!title) {
    snprintf(numbered, sizeof numbered, TITLE_ERROR_FORMAT, number);
    title = numbered;
  }
  return MessageBoxA(owner, text, title, style.flags);
}

// The engine's view of the user interface, on the install dialog: the
// status line, message boxes owned by the dialog, and the two bars.
#include "engine/ui_seam.h"

#include <windows.h>

#include "engine/install_session.h"
#include "message_box.h"
#include "progress_bars.h"
#include "ui_ids.h"

namespace {

HWND Dialog() { return static_cast<HWND>(session.dialogWindow); }

}  // namespace

void UiSetStatus(const char* text) {
  SendDlgItemMessageA(Dialog(), IDC_STATUS, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
}

void UiShowError(int number, const char* text) { ShowMessageBox(Dialog(), BOX_ERROR, number, text); }

// A box that could not be shown (0; Wine answers -1) was never answered: it
// counts as Yes, the default, so that nothing is replaced unasked.
int UiAskYesNo(const char* text) {
  return ShowMessageBox(Dialog(), BOX_QUESTION, 0, text) == IDNO ? 0 : 1;
}

void UiPaintOverallProgress(FILE* stream) { PaintOverallProgress(nullptr, stream); }

uint32_t UiFileBarWidth() {
  HWND bar = GetDlgItem(Dialog(), IDC_FILE_BAR);
  RECT r = {};
  if (!bar || !GetClientRect(bar, &r) || r.right <= r.left) return 0;
  return static_cast<uint32_t>(r.right - r.left);
}

void UiPaintFileProgress(uint32_t count, uint32_t total) {
  PaintFileProgress(nullptr, count, total);
}

void UiEraseFileBar() {
  InvalidateControlArea(Dialog(), IDC_FILE_BAR);
  UpdateWindow(Dialog());
}

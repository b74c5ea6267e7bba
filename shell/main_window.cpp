// The hidden main window: runs the install dialog once, creates the program
// group and reports success, then closes itself.
#include <windows.h>

#include "engine/install_session.h"
#include "engine/installer_texts.h"
#include "progman/program_group.h"
#include "shell/app_globals.h"
#include "ui/install_dialog.h"
#include "ui/message_box.h"

namespace {

enum {
  CLOSE_DELAY_MS = 50,
  DIALOG_NOT_SHOWN = -1,  // the platform could not create the dialog
};

// As often as the user asks; the install stands whatever the outcome.
void CreateProgramGroupWithRetry() {
  while (!CreateProgramGroup()) {
    if (ShowMessageBox(mainWindow, BOX_ERROR_QUESTION, FAILURE_PROGRAM_GROUP,
                       TEXT_GROUP_RETRY_QUESTION) != IDYES)
      return;
  }
}

void RunInstallDialog(HWND window) {
  INT_PTR result = DialogBoxParamA(appInstance, "INSTALL_DLG", mainWindow, InstallDialogProc, 0);
  if (result == DIALOG_INSTALLED) {
    if (session.addIcons) CreateProgramGroupWithRetry();
    ShowMessageBox(mainWindow, BOX_SUCCESS, 0, TEXT_SUCCESS);
  } else if (result == DIALOG_NOT_SHOWN) {
    ShowMessageBox(nullptr, BOX_SYSTEM_ERROR, 0, TEXT_NO_DIALOG);
  }
  // Every other result was reported inside the dialog.
  SetTimer(window, TIMER_INSTALL, CLOSE_DELAY_MS, nullptr);
}

}  // namespace

extern "C" LRESULT CALLBACK MainWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_TIMER:
      KillTimer(window, TIMER_INSTALL);
      PostMessageA(window, WM_CLOSE, 0, 0);
      return 0;
    case MSG_RUN_INSTALL_DIALOG:
      RunInstallDialog(window);
      return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

extern "C" HDDEDATA CALLBACK DdeCallback(UINT, UINT, HCONV, HSZ, HSZ, HDDEDATA, ULONG_PTR,
                                         ULONG_PTR) {
  return nullptr;
}

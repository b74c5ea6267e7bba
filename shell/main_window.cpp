// The hidden main window: runs the install dialog once, creates the program
// group and reports success, then closes itself.
#include <windows.h>

#include "engine/install_session.h"
#include "progman/program_group.h"
#include "shell/app_globals.h"
#include "ui/install_dialog.h"

namespace {

enum {
  CLOSE_DELAY_MS = 50,
  DIALOG_INSTALLED = 1,  // the dialog's result when the files were written
  DIALOG_NOT_SHOWN = -1,  // the platform could not create the dialog
};

const char* const SUCCESS_TEXT =
    "Tovi Installation was successful!\n\nPlease take the time to browse through the "
    "readme.txt, versions.txt, and tovi.hlp files!\n\nHave fun!";
const char* const SUCCESS_TITLE = "Tovi Installation";
const char* const GROUP_RETRY_TEXT =
    "There seems to be a problem adding Tovi icons to the Program Manager!\n\nDo you want me "
    "to try again?";
const char* const GROUP_RETRY_TITLE = "Tovi Installation Error [15]";

// As often as the user asks; the install stands whatever the outcome.
void CreateProgramGroupWithRetry() {
  while (!CreateProgramGroup()) {
    if (MessageBoxA(mainWindow, GROUP_RETRY_TEXT, GROUP_RETRY_TITLE, MB_YESNO | MB_ICONQUESTION) !=
        IDYES)
      return;
  }
}

void RunInstallDialog(HWND window) {
  INT_PTR result = DialogBoxParamA(appInstance, "INSTALL_DLG", mainWindow, InstallDialogProc, 0);
  if (result == DIALOG_INSTALLED) {
    if (session.addIcons) CreateProgramGroupWithRetry();
    MessageBoxA(mainWindow, SUCCESS_TEXT, SUCCESS_TITLE, MB_ICONINFORMATION);
  } else if (result == DIALOG_NOT_SHOWN) {
    MessageBoxA(nullptr, "Unable to display dialog", "System Error", MB_SYSTEMMODAL | MB_ICONERROR);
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

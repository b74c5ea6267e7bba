#include "install_dialog.h"

#include <direct.h>

#include <cstdio>
#include <cstring>

#include "engine/install_sequence.h"
#include "engine/install_session.h"
#include "engine/installer_texts.h"
#include "shell/app_globals.h"
#include "ui/center_window.h"
#include "ui/directory_browser.h"
#include "ui/message_box.h"
#include "ui/progress_bars.h"
#include "ui/scan_gate.h"
#include "ui/ui_ids.h"

namespace {

enum {
  SCAN_PAUSE_MS = 25,            // between two slices, for input and painting
  SYSCOMMAND_LOW_BITS = 0xF,     // the system uses them: cleared before an SC_ code is compared
  DESTINATION_ROOT_LENGTH = 3,   // "d:\"
  MODULE_PATH_LIMIT = 299,      // of the installer's path, terminator included; its root is kept
};

// Hints and options of setup mode, and what takes their place while installing.
const int SETUP_IDS[] = {IDC_HINT_BROWSE, IDC_HINT_BACKUPS, IDC_MAKE_BACKUPS,
                         IDC_HINT_ICONS,  IDC_ADD_ICONS,    IDC_HINT_INSTALL};
const int INSTALLING_IDS[] = {IDC_STATUS, IDC_OVERALL_LABEL, IDC_LICENSE_NOTE, IDC_NOTICE};

// One mode's controls, and what the buttons say and allow in it.
struct ModeControls {
  const int* ids;
  int count;
  BOOL installAndBrowse;   // Install and Browse enabled
  const char* cancelText;  // the Cancel button's text
};
const ModeControls SETUP_MODE_CONTROLS = {
    SETUP_IDS, sizeof SETUP_IDS / sizeof SETUP_IDS[0], TRUE, TEXT_CANCEL_BUTTON};
const ModeControls INSTALLING_MODE_CONTROLS = {
    INSTALLING_IDS, sizeof INSTALLING_IDS / sizeof INSTALLING_IDS[0], FALSE, TEXT_ABORT_BUTTON};

ScanGate scanGate;

void EnableControls(HWND dialog, const ModeControls& mode, BOOL enable) {
  for (int i = 0; i < mode.count; i++) EnableWindow(GetDlgItem(dialog, mode.ids[i]), enable);
}

void ShowControls(HWND dialog, const ModeControls& mode, int show) {
  for (int i = 0; i < mode.count; i++) ShowWindow(GetDlgItem(dialog, mode.ids[i]), show);
}

void Focus(HWND dialog, int id) { SetFocus(GetDlgItem(dialog, id)); }

// The buttons and texts of mode to, then from's controls hidden, to's
// enabled and shown, from's disabled. Both modes switch in this order.
void SwitchControls(HWND dialog, const ModeControls& from, const ModeControls& to) {
  EnableWindow(GetDlgItem(dialog, IDOK), to.installAndBrowse);
  EnableWindow(GetDlgItem(dialog, IDC_BROWSE), to.installAndBrowse);
  SetDlgItemTextA(dialog, IDCANCEL, to.cancelText);
  SetDlgItemTextA(dialog, IDC_STATUS, TEXT_SCANNING_FILES);
  ShowControls(dialog, from, SW_HIDE);
  EnableControls(dialog, to, TRUE);
  ShowControls(dialog, to, SW_SHOW);
  EnableControls(dialog, from, FALSE);
}

void EnterInstallingMode(HWND dialog) {
  SwitchControls(dialog, SETUP_MODE_CONTROLS, INSTALLING_MODE_CONTROLS);
  Focus(dialog, IDCANCEL);
  UpdateWindow(dialog);
}

// The painted bars are erased with the area of their placeholders.
void EnterSetupMode(HWND dialog) {
  session.overallFilledWidth = 0;
  SwitchControls(dialog, INSTALLING_MODE_CONTROLS, SETUP_MODE_CONTROLS);
  InvalidateControlArea(dialog, IDC_OVERALL_BAR);
  InvalidateControlArea(dialog, IDC_FILE_BAR);
  Focus(dialog, IDOK);
  UpdateWindow(dialog);
}

// Replaces the root in textBuffer with the Windows directory's drive root,
// and makes that drive the current one. Keeps the root when the system
// names no Windows directory.
void UseWindowsDrive() {
  char windowsDir[PATH_BUFFER];
  UINT n = GetWindowsDirectoryA(windowsDir, sizeof windowsDir);
  if (n == 0 || n >= sizeof windowsDir) return;
  SplitPath(windowsDir);
  snprintf(session.textBuffer, sizeof session.textBuffer, "%s\\", session.split.drive);
  CharLowerA(session.textBuffer);
  char letter = session.split.drive[0] ? session.textBuffer[0] : 0;
  if (letter >= 'a' && letter <= 'z') _chdrive(letter - 'a' + 1);  // _chdrive counts A as 1
}

// The root of the installer's own drive, or of the Windows directory's when
// the installer does not lie on a fixed disk, followed by "tovi".
void BuildDefaultDestination() {
  char* text = session.textBuffer;
  const size_t size = sizeof session.textBuffer;
  DWORD n = GetModuleFileNameA(appInstance, text, MODULE_PATH_LIMIT);
  text[n < size ? n : size - 1] = 0;
  CharLowerA(text);
  if (std::strlen(text) > DESTINATION_ROOT_LENGTH) text[DESTINATION_ROOT_LENGTH] = 0;
  if (GetDriveTypeA(text) != DRIVE_FIXED) UseWindowsDrive();
  size_t used = std::strlen(text);
  snprintf(text + used, size - used, "tovi");
}

void OnInitDialog(HWND dialog) {
  session.dialogWindow = dialog;
  CheckDlgButton(dialog, IDC_MAKE_BACKUPS, BST_CHECKED);
  CheckDlgButton(dialog, IDC_ADD_ICONS, BST_CHECKED);
  InitInstallDialog(dialog);
}

// Icon 2 at the corner of its placeholder; the overall bar while installing.
void OnPaint(HWND dialog) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(dialog, &paint);
  RECT spot = {};
  HWND spotControl = GetDlgItem(dialog, IDC_ICON_SPOT);
  if (spotControl) GetWindowRect(spotControl, &spot);
  POINT corner = {spot.left, spot.top};
  ScreenToClient(dialog, &corner);
  HICON icon = LoadIconA(appInstance, MAKEINTRESOURCEA(IDI_DIALOG));
  if (icon) DrawIcon(dc, corner.x, corner.y, icon);
  if (IsWindowVisible(GetDlgItem(dialog, IDC_STATUS))) PaintOverallProgress(dc, nullptr);
  EndPaint(dialog, &paint);
}

void OnInstall(HWND dialog) {
  // A stray Install command must never restart a scan that is under way.
  if (session.installerStream) return;
  GetDlgItemTextA(dialog, IDC_DEST_DIR, session.destinationDir, sizeof session.destinationDir);
  // Only No stops here: a question that could not be shown lets it go on.
  if (std::strchr(session.destinationDir, ' ') &&
      ShowMessageBox(dialog, BOX_QUESTION, 0, TEXT_SPACES_QUESTION) == IDNO)
    return;
  session.makeBackups = IsDlgButtonChecked(dialog, IDC_MAKE_BACKUPS) == BST_CHECKED ? 1 : 0;
  session.addIcons = IsDlgButtonChecked(dialog, IDC_ADD_ICONS) == BST_CHECKED ? 1 : 0;
  SetInstallMode(dialog, INSTALLING_MODE);
  if (StartInstallation() != DESTINATION_READY) {
    SetInstallMode(dialog, SETUP_MODE);  // reported; the user may pick another directory
    return;
  }
  Focus(dialog, IDCANCEL);
  if (OpenInstallerFile())
    PostMessageA(dialog, MSG_SCAN_STEP, 0, 0);
  else
    EndDialog(dialog, DIALOG_NOT_INSTALLED);
}

// While the question is open abortRequested keeps step messages idle; No
// restarts the chain with one fresh step. Only No resumes: any other
// answer, a question that could not be shown included, rolls back.
void OnCancel(HWND dialog) {
  session.abortRequested = 1;
  if (!session.installerStream) {
    EndDialog(dialog, DIALOG_NOT_INSTALLED);
    return;
  }
  if (ShowMessageBox(dialog, BOX_QUESTION, 0, TEXT_ABORT_QUESTION) == IDNO) {
    session.abortRequested = 0;
    PostMessageA(dialog, MSG_SCAN_STEP, 0, 0);
    return;
  }
  CleanupInstall();
  ResetInstallState();
  SetInstallMode(dialog, SETUP_MODE);
}

void OnBrowse(HWND dialog) {
  GetDlgItemTextA(dialog, IDC_DEST_DIR, session.destinationDir, sizeof session.destinationDir);
  CharLowerA(session.destinationDir);
  if (!ChooseDestinationDirectory(dialog)) return;
  CharLowerA(session.destinationDir);
  SetDlgItemTextA(dialog, IDC_DEST_DIR, session.destinationDir);
}

// The outcome of a scan that is over.
void FinishScan(HWND dialog, ScanResult result) {
  switch (FinishInstallation(result)) {
    case END_INSTALLED:
      EndDialog(dialog, DIALOG_INSTALLED);
      return;
    case END_BACK_TO_SETUP:
      SetInstallMode(dialog, SETUP_MODE);
      return;
    case END_FAILED:
      break;
  }
  EndDialog(dialog, DIALOG_NOT_INSTALLED);
}

INT_PTR OnScanStep(HWND dialog) {
  if (session.abortRequested) return 0;
  // A step message left over from a scan that has ended since.
  if (!session.installerStream) return 0;
  if (!ScanGateEnter(&scanGate)) return 0;
  ScanResult result = ScanStep();
  switch (ScanGateLeave(&scanGate, result)) {
    case GATE_SET_TIMER:
      SetTimer(dialog, TIMER_INSTALL, SCAN_PAUSE_MS, nullptr);
      return 0;
    case GATE_POST_STEP:
      PostMessageA(dialog, MSG_SCAN_STEP, 0, 0);
      return 0;
    case GATE_END_CHAIN:
      break;
  }
  FinishScan(dialog, result);
  return 1;
}

INT_PTR OnCommand(HWND dialog, int id) {
  switch (id) {
    case IDOK:
      OnInstall(dialog);
      return 1;
    case IDCANCEL:
      OnCancel(dialog);
      return 1;
    case IDC_BROWSE:
      OnBrowse(dialog);
      return 0;
  }
  return 0;
}

}  // namespace

void InitInstallDialog(HWND dialog) {
  SetWindowTextA(dialog, TITLE_INSTALLATION);
  SetDlgItemTextA(dialog, IDC_WELCOME, TEXT_WELCOME);
  SetDlgItemTextA(dialog, IDC_INTRO, TEXT_INTRO);
  SetDlgItemTextA(dialog, IDC_NOTICE, NOTICE_TEXT);
  SetDlgItemTextA(dialog, IDC_LICENSE_NOTE, "");
  BuildDefaultDestination();
  SetDlgItemTextA(dialog, IDC_DEST_DIR, session.textBuffer);
}

void SetInstallMode(HWND dialog, DialogMode mode) {
  if (mode != SETUP_MODE)
    EnterInstallingMode(dialog);
  else
    EnterSetupMode(dialog);
}

INT_PTR CALLBACK InstallDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      OnInitDialog(dialog);
      return 0;
    case WM_SHOWWINDOW:
      CenterWindow(dialog);
      Focus(dialog, IDOK);
      return 0;
    case WM_PAINT:
      OnPaint(dialog);
      return 0;
    case WM_COMMAND:
      return OnCommand(dialog, LOWORD(wParam));
    case WM_SYSCOMMAND:
      if ((wParam & ~static_cast<WPARAM>(SYSCOMMAND_LOW_BITS)) != SC_CLOSE) return 0;
      PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);  // the close box acts as Cancel
      return 1;
    case WM_TIMER:
      if (wParam == TIMER_INSTALL) {
        KillTimer(dialog, TIMER_INSTALL);
        PostMessageA(dialog, MSG_SCAN_STEP, 0, 0);
      }
      return 0;
    case MSG_SCAN_STEP:
      return OnScanStep(dialog);
  }
  return 0;
}

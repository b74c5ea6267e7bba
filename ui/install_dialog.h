// The install dialog "INSTALL_DLG": setup mode, installing mode, and the
// chain of scan steps that it drives.
#pragma once

#include <windows.h>

enum {
  MSG_SCAN_STEP = WM_USER + 102,  // posted to the dialog: run one scan step
};

// What the dialog ends with (EndDialog); DialogBoxParamA adds -1 for a
// dialog it could not create.
enum DialogResult {
  DIALOG_NOT_INSTALLED = 0,  // cancelled, or a failure that was reported
  DIALOG_INSTALLED = 1,      // every member is in place
};

enum DialogMode {
  SETUP_MODE = 0,       // hints, options, Install
  INSTALLING_MODE = 1,  // status line and bars, Abort!
};

INT_PTR CALLBACK InstallDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// Title, run-time texts and the default destination; once, at WM_INITDIALOG.
void InitInstallDialog(HWND dialog);

void SetInstallMode(HWND dialog, DialogMode mode);

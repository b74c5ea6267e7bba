// The install dialog "INSTALL_DLG": setup mode, installing mode, and the
// chain of scan steps that it drives.
#pragma once

#include <windows.h>

enum {
  MSG_SCAN_STEP = WM_USER + 102,  // posted to the dialog: run one scan step
};

INT_PTR CALLBACK InstallDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// Title, run-time texts and the default destination; once, at WM_INITDIALOG.
void InitInstallDialog(HWND dialog);

// installing non-zero: status line and bars; 0: hints, options, Install.
void SetInstallMode(HWND dialog, int installing);

// Process-wide values set at start-up and read by the dialog, the browser
// and the program-group step.
#pragma once

#include <windows.h>
#include <ddeml.h>

extern HINSTANCE appInstance;  // resources and the installer's own file name
extern HWND mainWindow;        // owner of the dialog and the final messages
extern LONG newShell;          // 1 when the system counts as a new shell
extern DWORD ddeInstance;      // 0 until (and unless) DDE was initialised

enum {
  MSG_RUN_INSTALL_DIALOG = WM_USER + 100,  // runs the install dialog once
  TIMER_INSTALL = 1125,                    // slice pause; close delay
};

// Exported by name; the installer is a DDE client only, so every
// transaction is answered with a null handle.
extern "C" HDDEDATA CALLBACK DdeCallback(UINT type, UINT format, HCONV conversation, HSZ string1,
                                         HSZ string2, HDDEDATA data, ULONG_PTR data1,
                                         ULONG_PTR data2);
extern "C" LRESULT CALLBACK MainWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

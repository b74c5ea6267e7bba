// Every message box of the installer goes through here, so that each kind
// has one title and one set of icon and buttons.
#pragma once

#include <windows.h>

enum MessageBoxKind {
  BOX_ERROR,           // error icon and OK, titled with its failure number
  BOX_QUESTION,        // question icon, Yes (the default) and No
  BOX_ERROR_QUESTION,  // a question titled as an error, with its failure number
  BOX_SUCCESS,         // information icon and OK: the installation's last word
  BOX_SYSTEM_ERROR,    // system modal, for when there is no window to own it
};

// Shows text as a box of kind, owned by owner (none: null); number is the
// failure number of the error kinds and ignored by the others. Returns the
// platform's answer: IDOK, IDYES, IDNO, or 0 when the box could not be shown.
int ShowMessageBox(HWND owner, MessageBoxKind kind, int number, const char* text);

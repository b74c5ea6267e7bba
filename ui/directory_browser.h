// The destination directory browser, built from the open-file dialog.
#pragma once

#include <windows.h>

// Runs the browser owned by owner. Returns 1 when the user confirmed a
// directory, which is then in session.destinationDir; 0 otherwise.
int ChooseDestinationDirectory(HWND owner);

extern "C" UINT_PTR CALLBACK FileHook(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

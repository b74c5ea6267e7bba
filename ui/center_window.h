// Centring a top-level window on the desktop.
#pragma once

#include <windows.h>

// Moves window (not resizing it, z-order kept) to the desktop's centre,
// 10 pixels clear of its right and bottom edges where possible.
void CenterWindow(HWND window);

/*
 * Reads both rectangles in screen coordinates, gets the corner from CenteredPosition and moves the
 * window there; SWP_NOSIZE makes the zero width and height ignored.
 */
#include "center_window.h"

#include "center_math.h"

namespace {

ScreenRect ToScreenRect(const RECT& r) {
  ScreenRect s = {r.left, r.top, r.right, r.bottom};
  return s;
}

}  // namespace

void CenterWindow(HWND window) {
  RECT desktop = {};
  RECT own = {};
  GetWindowRect(GetDesktopWindow(), &desktop);
  GetWindowRect(window, &own);
  ScreenPoint p = CenteredPosition(ToScreenRect(desktop), ToScreenRect(own));
  SetWindowPos(window, nullptr, p.x, p.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

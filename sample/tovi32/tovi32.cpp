// Stand-in for the chat client: a window that says what it is. The sample
// payload carries it so that the installer has a real program to install.
#include <windows.h>

namespace {

const char* const CLASS_NAME = "ToviStandIn";
const char* const TITLE = "Tovi 5.5 stand-in";
const char* const MESSAGE =
    "Tovi 5.5 stand-in\r\n\r\nThis small program takes the place of the chat client in the "
    "sample installer. It was installed together with its help files, its settings files and "
    "Tovi Link.\r\n\r\nClose the window to end it.";

void Paint(HWND window) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  RECT area;
  GetClientRect(window, &area);
  // A margin of 16 pixels on each side: a client area of 400 by 200 leaves 368 by 168 for the
  // text.
  InflateRect(&area, -16, -16);
  // Otherwise the text would stand on boxes of the DC's own background colour instead of the
  // window's.
  SetBkMode(dc, TRANSPARENT);
  DrawTextA(dc, MESSAGE, -1, &area, DT_LEFT | DT_WORDBREAK | DT_NOPREFIX);
  EndPaint(window, &paint);
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT:
      Paint(window);
      return 0;
    case WM_SIZE:
      // The line breaks depend on the width, so a new size needs the whole area erased and drawn
      // again, not just the part that was uncovered.
      InvalidateRect(window, nullptr, TRUE);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand) {
  WNDCLASSA windowClass = {};
  windowClass.lpfnWndProc = WindowProc;
  windowClass.hInstance = instance;
  windowClass.hIcon = LoadIconA(nullptr, IDI_APPLICATION);
  windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  // A system colour is passed as its index plus one, so that index 0 is not taken for a null
  // brush.
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  windowClass.lpszClassName = CLASS_NAME;
  if (!RegisterClassA(&windowClass)) return 1;
  HWND window = CreateWindowExA(0, CLASS_NAME, TITLE, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                CW_USEDEFAULT, 420, 240, nullptr, nullptr, instance, nullptr);
  if (!window) return 1;
  ShowWindow(window, showCommand);
  UpdateWindow(window);
  MSG message;
  // GetMessage gives 0 for WM_QUIT and -1 on an error; the comparison ends the loop on both.
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  return 0;
}

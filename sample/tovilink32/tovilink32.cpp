// Stand-in for the second program of the chat client's package: it shows
// one message box and ends.
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  MessageBoxA(nullptr,
              "Tovi Link 5.5 stand-in\n\nThis small program takes the place of Tovi Link in "
              "the sample installer.",
              "Tovi Link 5.5 stand-in", MB_ICONINFORMATION | MB_OK);
  return 0;
}

// A program with the installer's exports and, built with
// CTL3D_STATIC_IMPORT, a static import of Ctl3d32.dll. The loader resolves
// a static import before WinMain runs, searching the program's own folder
// first, so no restriction the program sets can keep a planted copy out:
// the installer's import-table check must refuse such a program.
#include <windows.h>
#include <ddeml.h>

#ifdef CTL3D_STATIC_IMPORT
// Under the plain name the test library exports; only its address is taken
// (the program is never run), which is enough for the import.
extern "C" BOOL Ctl3dRegister(HINSTANCE instance);
void* volatile ctl3dImport;
#endif

extern "C" LRESULT CALLBACK MainWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcA(window, message, wParam, lParam);
}

extern "C" HDDEDATA CALLBACK DdeCallback(UINT, UINT, HCONV, HSZ, HSZ, HDDEDATA, ULONG_PTR, ULONG_PTR) {
  return nullptr;
}

extern "C" UINT_PTR CALLBACK FileHook(HWND, UINT, WPARAM, LPARAM) { return 0; }

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
#ifdef CTL3D_STATIC_IMPORT
  ctl3dImport = reinterpret_cast<void*>(&Ctl3dRegister);
#endif
  return 0;
}

// The entry point: process-wide values, the hidden main window, the
// optional 3-D controls library on old shells, DDE, and the message loop.
#include <windows.h>

#include "engine/installer_texts.h"
#include "shell/app_globals.h"
#include "shell/library_search.h"
#include "shell/system_library_path.h"
#include "shell/version_rule.h"
#include "ui/ui_ids.h"

HINSTANCE appInstance;
HWND mainWindow;
LONG newShell;
DWORD ddeInstance;

namespace {

const char* const MAIN_CLASS_NAME = TITLE_INSTALLATION;

// The main window only owns the dialog and the final messages: off-screen,
// no size.
enum {
  MAIN_WINDOW_X = -100,
  MAIN_WINDOW_Y = -100,
};

typedef BOOL(WINAPI* Ctl3dProc)(HINSTANCE);

const char CTL3D_FILE_NAME[] = "Ctl3d32.dll";

HMODULE ctl3dLibrary;
Ctl3dProc ctl3dRegister;
Ctl3dProc ctl3dUnregister;
Ctl3dProc ctl3dAutoSubclass;

Ctl3dProc Ctl3dEntry(const char* name) {
  return reinterpret_cast<Ctl3dProc>(reinterpret_cast<void*>(GetProcAddress(ctl3dLibrary, name)));
}

int RegisterMainClass() {
  WNDCLASSA windowClass = {};
  windowClass.style = CS_BYTEALIGNWINDOW;
  windowClass.lpfnWndProc = MainWndProc;
  windowClass.hInstance = appInstance;
  windowClass.hIcon = LoadIconA(appInstance, MAKEINTRESOURCEA(IDI_MAIN));
  windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_APPWORKSPACE + 1);
  windowClass.lpszClassName = MAIN_CLASS_NAME;
  return RegisterClassA(&windowClass) != 0;
}

// Old shells only, and only from the system directory, by its full path: a
// path that would not fit is not loaded at all. A missing library must not
// raise a system message box; an incomplete one is unloaded again and none
// of its entries is called.
void LoadCtl3d() {
  SetErrorMode(SEM_NOOPENFILEERRORBOX);
  char path[MAX_PATH];
  UINT length = GetSystemDirectoryA(path, sizeof path);
  if (!SystemLibraryPath(path, sizeof path, length, CTL3D_FILE_NAME)) return;
  ctl3dLibrary = LoadLibraryA(path);
  if (!ctl3dLibrary) return;
  ctl3dRegister = Ctl3dEntry("Ctl3dRegister");
  ctl3dUnregister = Ctl3dEntry("Ctl3dUnregister");
  ctl3dAutoSubclass = Ctl3dEntry("Ctl3dAutoSubclass");
  if (ctl3dRegister && ctl3dUnregister && ctl3dAutoSubclass) {
    ctl3dRegister(appInstance);
    ctl3dAutoSubclass(appInstance);
    return;
  }
  FreeLibrary(ctl3dLibrary);
  ctl3dLibrary = nullptr;
}

void UnloadCtl3d() {
  if (!ctl3dLibrary) return;
  ctl3dUnregister(appInstance);
  FreeLibrary(ctl3dLibrary);
  ctl3dLibrary = nullptr;
}

void RunMessageLoop() {
  MSG message;
  while (GetMessageA(&message, nullptr, 0, 0)) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand) {
  // First: from here on, any call may load a library.
  RestrictLibrarySearch();
  appInstance = instance;
  if (!RegisterMainClass()) return 0;
  mainWindow = CreateWindowExA(0, MAIN_CLASS_NAME, MAIN_CLASS_NAME, WS_OVERLAPPEDWINDOW,
                               MAIN_WINDOW_X, MAIN_WINDOW_Y, 0, 0, nullptr, nullptr, appInstance,
                               nullptr);
  if (!mainWindow) return 0;
  ShowWindow(mainWindow, showCommand);
  UpdateWindow(mainWindow);

  newShell = IsNewShellVersion(GetVersion());
  if (!newShell) LoadCtl3d();
  DdeInitializeA(&ddeInstance, DdeCallback, 0, 0);  // a failure leaves ddeInstance 0

  PostMessageA(mainWindow, MSG_RUN_INSTALL_DIALOG, 0, 0);
  RunMessageLoop();

  // DDE first, then the 3-D controls library.
  if (ddeInstance) DdeUninitialize(ddeInstance);
  UnloadCtl3d();
  return 0;
}

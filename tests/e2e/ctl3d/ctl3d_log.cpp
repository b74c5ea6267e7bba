// A stand-in for the optional 3-D controls library: each entry point only
// appends its name and argument to C:\ctl3d.log, so a scenario can read back
// which calls the installer made, in which order and with which instance.
//
// Lines: "load", "unload" (library attach and detach) and
// "<entry point> <argument in hex> <module|other>", where "module" means the
// argument is the instance handle of the process's own executable.
#include <windows.h>

namespace {

const char kLogPath[] = "C:\\ctl3d.log";

void AppendLine(const char* text) {
  HANDLE file = CreateFileA(kLogPath, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD length = 0;
  while (text[length]) length++;
  DWORD written = 0;
  WriteFile(file, text, length, &written, nullptr);
  WriteFile(file, "\r\n", 2, &written, nullptr);
  CloseHandle(file);
}

void LogCall(const char* name, HINSTANCE instance) {
  char line[96];
  int n = 0;
  while (name[n] && n < 64) {
    line[n] = name[n];
    n++;
  }
  line[n++] = ' ';
  ULONG_PTR value = reinterpret_cast<ULONG_PTR>(instance);
  for (int shift = 28; shift >= 0; shift -= 4)
    line[n++] = "0123456789ABCDEF"[(value >> shift) & 0xF];
  const char* whose = instance == GetModuleHandleA(nullptr) ? " module" : " other";
  for (int i = 0; whose[i]; i++) line[n++] = whose[i];
  line[n] = 0;
  AppendLine(line);
}

}  // namespace

extern "C" {

BOOL WINAPI Ctl3dRegister(HINSTANCE instance) {
  LogCall("Ctl3dRegister", instance);
  return TRUE;
}

#ifndef CTL3D_WITHOUT_AUTOSUBCLASS
BOOL WINAPI Ctl3dAutoSubclass(HINSTANCE instance) {
  LogCall("Ctl3dAutoSubclass", instance);
  return TRUE;
}
#endif

BOOL WINAPI Ctl3dUnregister(HINSTANCE instance) {
  LogCall("Ctl3dUnregister", instance);
  return TRUE;
}

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) AppendLine("load");
  if (reason == DLL_PROCESS_DETACH) AppendLine("unload");
  return TRUE;
}

}  // extern "C"

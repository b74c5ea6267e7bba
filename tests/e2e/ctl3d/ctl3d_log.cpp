// A stand-in for the optional 3-D controls library: each entry point only
// appends its name and argument to C:\ctl3d.log, so a scenario can read back
// which calls the installer made, in which order and with which instance.
// Built with CTL3D_PLANTED it logs to C:\planted.log instead: the copy a
// scenario leaves beside the installer, which must never be loaded.
//
// Lines: "load", "unload <by FreeLibrary|at process exit>" (library attach
// and detach) and "<entry point> <argument in hex> <module|other>", where
// "module" means the argument is the instance handle of the process's own
// executable.
//
// To place the DDE instance's lifetime among those calls, Ctl3dRegister
// redirects the executable's imports of DdeInitializeA and DdeUninitialize
// to wrappers that log "hooked DDE", "DdeInitializeA <result> <instance>"
// and "DdeUninitialize <instance>"; Ctl3dUnregister logs whether the DDE
// instance is still open, then it and the unload put the imports back.
#include <windows.h>
#include <ddeml.h>

namespace {

#ifdef CTL3D_PLANTED
const char kLogPath[] = "C:\\planted.log";
#else
const char kLogPath[] = "C:\\ctl3d.log";
#endif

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

void AppendHex(char* line, int& n, ULONG_PTR value) {
  line[n++] = ' ';
  for (int shift = 28; shift >= 0; shift -= 4) line[n++] = "0123456789ABCDEF"[(value >> shift) & 0xF];
  line[n] = 0;
}

void LogValues(const char* name, ULONG_PTR first, ULONG_PTR second, bool two) {
  char line[96];
  int n = 0;
  while (name[n] && n < 64) {
    line[n] = name[n];
    n++;
  }
  line[n] = 0;
  AppendHex(line, n, first);
  if (two) AppendHex(line, n, second);
  AppendLine(line);
}

// --- The executable's DDE imports ----------------------------------------

typedef UINT(WINAPI* DdeInitializeProc)(LPDWORD, PFNCALLBACK, DWORD, DWORD);
typedef BOOL(WINAPI* DdeUninitializeProc)(DWORD);

// What the wrappers saw, for Ctl3dUnregister to report.
const char* ddeState = "DDE instance never opened";

DdeInitializeProc realDdeInitialize;
DdeUninitializeProc realDdeUninitialize;
void** ddeInitializeSlot;
void** ddeUninitializeSlot;

UINT WINAPI LoggedDdeInitialize(LPDWORD instance, PFNCALLBACK callback, DWORD command, DWORD reserved) {
  const UINT result = realDdeInitialize(instance, callback, command, reserved);
  LogValues("DdeInitializeA", result, instance ? *instance : 0, true);
  if (result == DMLERR_NO_ERROR) ddeState = "DDE instance still open";
  return result;
}

BOOL WINAPI LoggedDdeUninitialize(DWORD instance) {
  LogValues("DdeUninitialize", instance, 0, false);
  ddeState = "DDE instance released";
  return realDdeUninitialize(instance);
}

// The import address slot of `module` that holds `target`, or null.
void** ImportSlot(HMODULE module, void* target) {
  BYTE* base = reinterpret_cast<BYTE*>(module);
  auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (!dir.VirtualAddress) return nullptr;
  for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); d->Name; d++) {
    for (auto* t = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk); t->u1.Function; t++)
      if (reinterpret_cast<void*>(t->u1.Function) == target) return reinterpret_cast<void**>(&t->u1.Function);
  }
  return nullptr;
}

void Store(void** slot, void* value) {
  DWORD old;
  if (!slot || !VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old)) return;
  *slot = value;
  VirtualProtect(slot, sizeof *slot, old, &old);
}

void HookDde(HMODULE module) {
  HMODULE user32 = GetModuleHandleA("user32.dll");
  realDdeInitialize = reinterpret_cast<DdeInitializeProc>(
      reinterpret_cast<void*>(GetProcAddress(user32, "DdeInitializeA")));
  realDdeUninitialize = reinterpret_cast<DdeUninitializeProc>(
      reinterpret_cast<void*>(GetProcAddress(user32, "DdeUninitialize")));
  ddeInitializeSlot = ImportSlot(module, reinterpret_cast<void*>(realDdeInitialize));
  ddeUninitializeSlot = ImportSlot(module, reinterpret_cast<void*>(realDdeUninitialize));
  if (!ddeInitializeSlot || !ddeUninitializeSlot) {
    AppendLine("hook failed: no DDE imports");
    ddeInitializeSlot = ddeUninitializeSlot = nullptr;
    return;
  }
  Store(ddeInitializeSlot, reinterpret_cast<void*>(LoggedDdeInitialize));
  Store(ddeUninitializeSlot, reinterpret_cast<void*>(LoggedDdeUninitialize));
  AppendLine("hooked DDE");
}

void UnhookDde() {
  Store(ddeInitializeSlot, reinterpret_cast<void*>(realDdeInitialize));
  Store(ddeUninitializeSlot, reinterpret_cast<void*>(realDdeUninitialize));
  ddeInitializeSlot = ddeUninitializeSlot = nullptr;
}

}  // namespace

extern "C" {

BOOL WINAPI Ctl3dRegister(HINSTANCE instance) {
  LogCall("Ctl3dRegister", instance);
  HookDde(GetModuleHandleA(nullptr));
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
  AppendLine(ddeState);
  UnhookDde();
  return TRUE;
}

// Detach with no reserved pointer: FreeLibrary; with one: the process ends.
BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) AppendLine("load");
  if (reason == DLL_PROCESS_DETACH) {
    UnhookDde();
    AppendLine(reserved ? "unload at process exit" : "unload by FreeLibrary");
  }
  return TRUE;
}

}  // extern "C"

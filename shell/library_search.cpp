#include "shell/library_search.h"

#include "shell/system_library_path.h"

namespace {

typedef BOOL(WINAPI* SetDllDirectoryProc)(const char*);

const char KERNEL_FILE_NAME[] = "kernel32.dll";
const DWORD SEARCH_SYSTEM_DIRECTORY_ONLY = 0x800;  // LOAD_LIBRARY_SEARCH_SYSTEM32

// What system libraries were seen to load by name once a program runs:
// creating the first window, message boxes, the file dialog and DDE. A
// name the system lacks is skipped.
const char* const PRELOADED_LIBRARIES[] = {
    "uxtheme.dll", "userenv.dll", "setupapi.dll", "apphelp.dll", "propsys.dll",
    "dwmapi.dll",  "cryptbase.dll", "oleacc.dll", "clbcatq.dll", "ntmarta.dll",
    "version.dll", "profapi.dll", "comres.dll",  "mpr.dll",
};

HMODULE Kernel() { return GetModuleHandleA(KERNEL_FILE_NAME); }

// By full path only, and a path that would not fit is not loaded. The
// library's own imports are looked for beside it, in the system directory.
void PreloadSystemLibraries() {
  for (const char* name : PRELOADED_LIBRARIES) {
    char path[MAX_PATH];
    UINT length = GetSystemDirectoryA(path, sizeof path);
    if (!SystemLibraryPath(path, sizeof path, length, name)) continue;
    DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
    LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  }
}

}  // namespace

void RestrictLibrarySearch() {
  HMODULE kernel = Kernel();
  if (!kernel) return;
  RestrictLibrarySearchWith(reinterpret_cast<SetDefaultDllDirectoriesProc>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories"))));
}

void RestrictLibrarySearchWith(SetDefaultDllDirectoriesProc setDefault) {
  if (setDefault && setDefault(SEARCH_SYSTEM_DIRECTORY_ONLY)) return;
  HMODULE kernel = Kernel();
  auto setDirectory = kernel ? reinterpret_cast<SetDllDirectoryProc>(reinterpret_cast<void*>(
                                   GetProcAddress(kernel, "SetDllDirectoryA")))
                             : nullptr;
  // First, so that the current directory is not searched for the
  // preloaded libraries' own imports either.
  if (setDirectory) setDirectory("");
  PreloadSystemLibraries();
}

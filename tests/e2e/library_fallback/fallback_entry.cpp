// The test build's start: WinMain calls this instead of
// RestrictLibrarySearch. It marks in the planted libraries' log where
// WinMain begins and takes the branch of a system whose kernel lacks
// SetDefaultDllDirectories, as a failed look-up would. Then it asks for
// every DLL that lies beside the program by its name alone, as a system
// library asks for uxtheme.dll or dwmapi.dll once the program runs (Wine
// makes those loads before WinMain, so they are made here), and logs the
// file each name led to: "by name NAME: PATH".
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "shell/library_search.h"

namespace {

void AppendLine(const char* text) {
  HANDLE file = CreateFileA("C:\\planted.log", FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
  WriteFile(file, "\r\n", 2, &written, nullptr);
  CloseHandle(file);
}

void LoadEachBesideByName() {
  char pattern[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, pattern, sizeof pattern);
  char* slash = std::strrchr(pattern, '\\');
  if (length == 0 || length >= sizeof pattern || !slash ||
      static_cast<size_t>(slash + 1 - pattern) + 6 > sizeof pattern) {
    AppendLine("by name: no folder of the program");
    return;
  }
  std::strcpy(slash + 1, "*.dll");
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(pattern, &found);
  if (search == INVALID_HANDLE_VALUE) {
    AppendLine("by name: no DLL beside the program");
    return;
  }
  do {
    char line[2 * MAX_PATH + 32];
    char path[MAX_PATH] = "not loaded";
    HMODULE library = LoadLibraryA(found.cFileName);
    if (library) GetModuleFileNameA(library, path, sizeof path);
    std::snprintf(line, sizeof line, "by name %s: %s", found.cFileName, path);
    AppendLine(line);
    if (library) FreeLibrary(library);
  } while (FindNextFileA(search, &found));
  FindClose(search);
}

}  // namespace

void RestrictLibrarySearchWithoutDefaultDirectories() {
  AppendLine("WinMain");
  RestrictLibrarySearchWith(nullptr);
  LoadEachBesideByName();
}

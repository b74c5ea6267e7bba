// A library left in a Downloads folder under the name of one that system
// libraries load by name. It does nothing but say that its code runs:
// each call of its entry point appends "NAME REASON" to C:\planted.log,
// NAME being the file it was loaded from. One source, built under each name.
#include <windows.h>

namespace {

void AppendLine(const char* first, const char* second) {
  HANDLE file = CreateFileA("C:\\planted.log", FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, first, lstrlenA(first), &written, nullptr);
  WriteFile(file, " ", 1, &written, nullptr);
  WriteFile(file, second, lstrlenA(second), &written, nullptr);
  WriteFile(file, "\r\n", 2, &written, nullptr);
  CloseHandle(file);
}

const char* const REASONS[] = {"process-detach", "process-attach", "thread-attach", "thread-detach"};

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  char path[MAX_PATH] = "?";
  GetModuleFileNameA(instance, path, sizeof path);
  AppendLine(path, reason < 4 ? REASONS[reason] : "other");
  return TRUE;
}

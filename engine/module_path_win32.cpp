#include "file_system.h"

#include <windows.h>

size_t FsModulePath(char* out, size_t size) {
  DWORD n = GetModuleFileNameA(nullptr, out, static_cast<DWORD>(size));
  // A full buffer means the path was cut: refuse it rather than open a wrong file.
  if (n == 0 || n >= size) {
    out[0] = 0;
    return 0;
  }
  return n;
}

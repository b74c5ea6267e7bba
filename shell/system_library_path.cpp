#include "system_library_path.h"

#include <cstdio>
#include <cstring>

int SystemLibraryPath(char* out, size_t size, size_t length, const char* name) {
  if (size == 0) return 0;
  // No directory, one that did not fit (out holds nothing usable then), or
  // a length that disagrees with what was written.
  const char* end = static_cast<const char*>(std::memchr(out, 0, size));
  if (length == 0 || length >= size || !end || static_cast<size_t>(end - out) != length) {
    out[0] = 0;
    return 0;
  }
  const char* separator = out[length - 1] == '\\' ? "" : "\\";
  int n = std::snprintf(out + length, size - length, "%s%s", separator, name);
  if (n < 0 || static_cast<size_t>(n) >= size - length) {
    out[0] = 0;
    return 0;
  }
  return 1;
}

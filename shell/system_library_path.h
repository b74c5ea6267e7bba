// The full path of a library in the system directory, built from what
// GetSystemDirectoryA left in the buffer. Windows-free so it can be checked
// natively.
#pragma once

#include <cstddef>

// out (size characters) holds the system directory as GetSystemDirectoryA
// wrote it, and length is what that call returned: the directory's length,
// 0 when it failed, or the size it needs when out was too small. Appends a
// separator and name. Returns 1 when out holds the whole path; otherwise 0
// with out emptied, so that a cut path is never loaded.
int SystemLibraryPath(char* out, size_t size, size_t length, const char* name);

// Whether the running system counts as a new shell, from the value that
// GetVersion returns. Windows-free so it can be checked natively.
#pragma once

#include <cstdint>

enum {
  NEW_SHELL_MAJOR = 4,        // the one major version that counts as new
  NEW_SHELL_MIN_MINOR = 95,   // previews of it reported 3.95 and up
};

// 1 for a new shell, 0 for an old one. The low byte of version is the
// major number, the next byte the minor number. Major 4 counts exactly, not
// "4 or more": a later major version takes the old-shell path.
int32_t IsNewShellVersion(uint32_t version);

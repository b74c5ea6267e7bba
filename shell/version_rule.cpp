/*
 * Unpacks the two version bytes and applies the new-shell rule: 0x5F03, version 3.95, gives 1.
 */
#include "version_rule.h"

int32_t IsNewShellVersion(uint32_t version) {
  uint32_t major = version & 0xFFu;
  uint32_t minor = (version >> 8) & 0xFFu;
  if (major == NEW_SHELL_MAJOR) return 1;
  return minor >= NEW_SHELL_MIN_MINOR ? 1 : 0;
}

/*
 * Builds the suggestion in the caller's buffer: a lower-cased copy of the current directory,
 * extended in place, or replaced from the installer's path when too short.
 */
#include "ui/suggest_destination.h"

#include <cstdio>
#include <cstring>

#include "engine/split_path.h"

namespace {

// Letters beyond ASCII follow the code page; the Windows caller has already
// lower-cased those with the platform's rule.
void LowerAscii(char* text) {
  for (; *text; text++)
    if (*text >= 'A' && *text <= 'Z') *text = static_cast<char>(*text - 'A' + 'a');
}

void SuggestFromInstaller(const char* installerPath, char* out, size_t outSize) {
  PathParts parts;
  SplitPathParts(installerPath, &parts);
  int n = std::snprintf(out, outSize, "%s%stovi", parts.drive, parts.dir);
  // snprintf returns the untruncated length, so a path that does not fit yields an empty string.
  if (n < 0 || static_cast<size_t>(n) >= outSize) out[0] = 0;
}

}  // namespace

void SuggestDestinationText(const char* currentDir, const char* installerPath, char* out,
                            size_t outSize) {
  // With 0, outSize - 1 below would wrap.
  if (outSize == 0) return;
  size_t n = 0;
  while (n < outSize - 1 && currentDir[n]) n++;
  std::memcpy(out, currentDir, n);
  out[n] = 0;
  LowerAscii(out);

  if (n <= SUGGEST_SHORT_CURRENT) {
    SuggestFromInstaller(installerPath, out, outSize);
    return;
  }
  if (std::strstr(out, "\\tovi")) return;
  // "c:\" becomes "c:\tovi", "c:\games" becomes "c:\games\tovi".
  const char* level = out[n - 1] == '\\' ? "tovi" : "\\tovi";
  size_t add = std::strlen(level);
  // The strict comparison leaves room for the terminator, copied by add + 1.
  if (n + add < outSize) std::memcpy(out + n, level, add + 1);
}

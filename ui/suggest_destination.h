// The browser's suggested install directory, as text rules alone: no Windows
// header, so the rules are checked natively.
#pragma once

#include <cstddef>

enum {
  SUGGEST_SHORT_CURRENT = 1,  // a current directory this long or shorter is no path
};

// From the browser's current-directory text and the installer's own path,
// writes the suggestion into out (outSize characters with the terminator):
// the current directory, cut to fit and lower-cased, with "tovi" added as a
// last level unless it already contains "\tovi"; or, for an empty or
// one-character current directory, the installer's own directory followed by
// "tovi" in that path's letter case. A "tovi" that would not fit is left off
// rather than cut, so the suggestion is always a whole directory name.
void SuggestDestinationText(const char* currentDir, const char* installerPath, char* out,
                            size_t outSize);

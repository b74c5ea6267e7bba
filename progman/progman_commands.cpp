#include "progman/progman_commands.h"

#include <cstdio>

// The directory goes in unquoted and unescaped: a Windows directory name
// cannot hold a double quote, so it cannot end a field early.
const ProgmanStep ProgmanSteps[PROGMAN_STEP_COUNT] = {
    {"[CreateGroup(\"Tovi\")]", nullptr, 1},
    {"[ShowGroup(\"Tovi\",1)]", nullptr, 0},
    {"[ReplaceItem(\"Tovi32\")]", nullptr, 0},
    {"[AddItem(\"%s\\Tovi32.exe\",\"Tovi32\",,0,,,\"%s\")]", nullptr, 1},
    {"[ReplaceItem(\"Tovi Help\")]", nullptr, 0},
    {"[AddItem(\"%s\\Tovi.hlp\",\"Tovi Help\",,0,,,\"%s\")]", nullptr, 1},
    {"[ReplaceItem(\"IRC Intro\")]", nullptr, 0},
    {"[AddItem(\"%s\\IRCintro.hlp\",\"IRC Intro\",,0,,,\"%s\")]", nullptr, 1},
    {"[ReplaceItem(\"Readme.txt\")]", nullptr, 0},
    // On an old shell the two text files show the icon of write.exe.
    {"[AddItem(\"%s\\readme.txt\",\"Readme.txt\",,,,,\"%s\")]",
     "[AddItem(\"%s\\readme.txt\",\"Readme.txt\",\"write.exe\",0,,,\"%s\")]", 1},
    {"[ReplaceItem(\"Versions.txt\")]", nullptr, 0},
    {"[AddItem(\"%s\\versions.txt\",\"Versions.txt\",,,,,\"%s\")]",
     "[AddItem(\"%s\\versions.txt\",\"Versions.txt\",\"write.exe\",0,,,\"%s\")]", 1},
};

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#endif

int FormatProgmanCommand(char* out, size_t outSize, int step, const char* destinationDir,
                         long newShell) {
  if (outSize == 0) return 0;
  out[0] = 0;
  if (step < 0 || step >= PROGMAN_STEP_COUNT) return 0;
  const ProgmanStep& s = ProgmanSteps[step];
  const char* text = !newShell && s.oldShellText ? s.oldShellText : s.text;
  // Commands without a field simply leave the two arguments unused.
  int n = std::snprintf(out, outSize, text, destinationDir, destinationDir);
  if (n < 0 || static_cast<size_t>(n) >= outSize) {
    out[0] = 0;
    return 0;
  }
  return 1;
}

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

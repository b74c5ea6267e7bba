// The Program Manager commands that create the group "Tovi" and its five
// items, in sending order. The one place these texts live; portable, so
// every text is checked natively byte for byte.
#pragma once

#include <cstddef>

enum {
  PROGMAN_STEP_COUNT = 12,
  PROGMAN_COMMAND_BUFFER = 900,  // the longest command with a 299-character directory is 658
};

struct ProgmanStep {
  // Each "%s" is the destination directory: the item's file, then its
  // working directory.
  const char* text;
  const char* oldShellText;  // the old shell's own form; null when it has none
  int stopOnFailure;  // 0: the outcome does not matter
};

extern const ProgmanStep ProgmanSteps[PROGMAN_STEP_COUNT];

// Formats step (0 to 11) for destinationDir and the shell's form into out.
// Returns 1 when the whole command fits in outSize characters with its
// terminator; else 0 with out empty, so a cut command is never sent.
int FormatProgmanCommand(char* out, size_t outSize, int step, const char* destinationDir,
                         long newShell);

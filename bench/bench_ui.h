// The silent user interface of the benchmarks.
#pragma once

#include <cstdint>

enum {
  // Client width in pixels of the install dialog's file bar under Wine
  // (100 dialog units of MS Sans Serif 8), as the end-to-end driver saw it.
  BENCH_FILE_BAR_WIDTH = 150,
};

extern uint32_t benchFileBarWidth;
extern uint32_t benchFilePaints;

// A property of the fuzz targets: when it does not hold, say which and trap,
// so that libFuzzer keeps the input as a crash.
#pragma once

#include <cstdio>

#define REQUIRE(cond)                                                                        \
  do {                                                                                       \
    if (!(cond)) {                                                                           \
      std::fprintf(stderr, "property violated: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
      __builtin_trap();                                                                      \
    }                                                                                        \
  } while (0)

// The tovipack command line: build, pack, verify, summary, list, extract,
// encode, decode. Reports go to out; every failure is one line on err naming
// the file and the problem. Returns the process exit code.
#pragma once

#include <cstdio>

enum {
  EXIT_OK = 0,
  EXIT_FAILED = 1,  // bad or damaged input, or an output that cannot be written
  EXIT_USAGE = 2,   // wrong arguments
};

int TovipackMain(int argc, char** argv, FILE* out, FILE* err);

// The tovipack command line: build, pack, verify, summary, list, extract,
// encode, decode. Reports go to out; every failure is one line on err naming
// the file and the problem. Returns the process exit code.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

enum {
  EXIT_OK = 0,
  EXIT_FAILED = 1,  // bad or damaged input, or an output that cannot be written
  EXIT_USAGE = 2,   // wrong arguments
};

int TovipackMain(int argc, char** argv, FILE* out, FILE* err);

// The check that summary makes, on an installer that build holds before it
// is given its name: called name, against DIR's files and the checksum its
// record was set to. EXIT_OK with what summary prints in *text, or the
// failure, told on err as summary tells it.
int SummarizeBuiltInstaller(FILE* err, const std::string& name, const unsigned char* data, uint64_t size,
                            const std::string& dir, uint32_t checksum, double startedAt, std::string* text);

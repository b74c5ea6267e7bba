// Runs a tovipack command line in the test's own process, under its
// sanitizers, and keeps what it printed.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "tools/cli/commands.h"

struct TovipackOutcome {
  int code;
  std::string out;
  std::string err;
};

inline std::string ReadWholeStream(FILE* f) {
  std::string s;
  std::rewind(f);
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) s.append(buffer, n);
  return s;
}

// args without the program's name: {"build", "files", "-o", ...}.
inline TovipackOutcome RunTovipackInProcess(std::vector<std::string> args) {
  args.insert(args.begin(), "tovipack");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  FILE* out = std::tmpfile();
  FILE* err = std::tmpfile();
  int code = TovipackMain(static_cast<int>(args.size()), argv.data(), out, err);
  TovipackOutcome o{code, ReadWholeStream(out), ReadWholeStream(err)};
  std::fclose(out);
  std::fclose(err);
  return o;
}

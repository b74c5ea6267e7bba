// On Linux the stub lies beside the tovipack program.
#include <unistd.h>

#include <climits>

#include "pe/stub_locator.h"

std::string OpenDefaultStub(StubSource* stub) {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string dir = ".";
  if (n > 0) {
    self[n] = '\0';
    std::string path(self);
    size_t slash = path.find_last_of('/');
    if (slash != std::string::npos) dir = slash == 0 ? "/" : path.substr(0, slash);
  }
  std::string problem = OpenStubFile(builder::JoinPath(dir, STUB_FILE_NAME), stub);
  if (problem.compare(0, 12, "no such file") == 0)
    problem += "; tovipack looks for the stub beside itself: give it with --stub FILE";
  return problem;
}

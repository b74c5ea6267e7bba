// On Linux the stub lies beside the tovipack program, as the build leaves
// it and the tarball carries it, or in ../share/tovipack/ from the
// program's folder, as the Debian package installs it; both relative to
// the program, so that a tree unpacked anywhere finds its own stub.
#include <unistd.h>

#include <climits>

#include "pe/stub_locator.h"

namespace {

// The folder of path, "." when it has none.
std::string FolderOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The folder of the running program (no links in it: the system resolved
// them), "." when the system does not say.
std::string ProgramFolder() {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return ".";
  self[n] = '\0';
  return FolderOf(self);
}

bool Missing(const std::string& problem) { return problem.compare(0, 12, "no such file") == 0; }

}  // namespace

std::string OpenDefaultStub(StubSource* stub) {
  std::string dir = ProgramFolder();
  std::string beside = builder::JoinPath(dir, STUB_FILE_NAME);
  std::string problem = OpenStubFile(beside, stub);
  if (!Missing(problem)) return problem;
  // ../share/tovipack/ of a resolved folder is its parent's share/tovipack/.
  std::string parent = dir == "." ? ".." : FolderOf(dir);
  std::string shared = builder::JoinPath(builder::JoinPath(parent, "share/tovipack"), STUB_FILE_NAME);
  problem = OpenStubFile(shared, stub);
  if (!Missing(problem)) return problem;
  stub->name = beside;
  return "no such file, nor " + shared + "; tovipack looks for the stub beside itself and in " +
         "../share/tovipack/ from its folder: give it with --stub FILE";
}

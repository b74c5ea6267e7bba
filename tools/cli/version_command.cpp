// tovipack --version: the version, and the stub that build takes when no
// --stub is given, so that an installation can be told apart and checked.
#include <cstdio>

#include "cli/command_handlers.h"
#include "pe/release_info.h"
#include "pe/stub_locator.h"
#include "text_format.h"
#include "tovipack_version.h"

int RunVersion(const Context& c) {
  std::fprintf(c.out, "tovipack %s\n", TOVIPACK_VERSION);
  StubSource stub;
  std::string problem = OpenDefaultStub(&stub);
  if (!problem.empty()) {
    std::fprintf(c.out, "stub     %s: %s\n", stub.name.c_str(), problem.c_str());
    return EXIT_OK;
  }
  std::fprintf(c.out, "stub     %s%s, %s, sha256 %s\n", stub.embedded ? "embedded in " : "", stub.name.c_str(),
               text::ByteCount(stub.size).c_str(), release::Sha256Hex(stub.data, stub.size).c_str());
  return EXIT_OK;
}

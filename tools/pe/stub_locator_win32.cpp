// tovipack.exe carries the stub as its RCDATA resource "TOVISTUB" (see
// resources/tovipack.rc), so that the one program is all a Windows machine
// needs; a stub given with --stub takes its place.
#include <windows.h>

#include "pe/stub_locator.h"

namespace {
const char* const STUB_RESOURCE = "TOVISTUB";
}

std::string OpenDefaultStub(StubSource* stub) {
  char self[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
  stub->name = std::string(n > 0 && n < sizeof self ? self : "tovipack.exe") + " (its resource TOVISTUB)";
  // tovipack.exe is then an input: no output may replace it.
  if (n > 0 && n < sizeof self) stub->carrier = builder::IdentityOfPath(self);
  HRSRC found = FindResourceA(nullptr, STUB_RESOURCE, MAKEINTRESOURCEA(10));  // RT_RCDATA
  HGLOBAL loaded = found ? LoadResource(nullptr, found) : nullptr;
  const void* data = loaded ? LockResource(loaded) : nullptr;
  if (!data) return "carries no installer stub: give one with --stub FILE";
  stub->data = static_cast<const unsigned char*>(data);
  stub->size = SizeofResource(nullptr, found);
  stub->embedded = true;
  return "";
}

// tovipack.exe carries the stub as its RCDATA resource "TOVISTUB" (see
// resources/tovipack.rc), so that the one program is all a Windows machine
// needs; a stub given with --stub takes its place.
#include <windows.h>

#include "pe/stub_locator.h"

namespace {
const char* const STUB_RESOURCE = "TOVISTUB";
}

std::string OpenDefaultStub(StubSource* stub) {
  // Its own name in UTF-8, as every name the builder prints.
  wchar_t self[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  char utf8[4 * MAX_PATH];
  int length = n > 0 && n < MAX_PATH
                   ? WideCharToMultiByte(CP_UTF8, 0, self, static_cast<int>(n), utf8, sizeof utf8, nullptr, nullptr)
                   : 0;
  stub->name = (length > 0 ? std::string(utf8, static_cast<size_t>(length)) : "tovipack.exe") +
               " (its resource TOVISTUB)";
  // tovipack.exe is then an input: no output may replace it.
  if (length > 0) stub->carrier = builder::IdentityOfPath(std::string(utf8, static_cast<size_t>(length)));
  HRSRC found = FindResourceA(nullptr, STUB_RESOURCE, MAKEINTRESOURCEA(10));  // RT_RCDATA
  HGLOBAL loaded = found ? LoadResource(nullptr, found) : nullptr;
  const void* data = loaded ? LockResource(loaded) : nullptr;
  if (!data) return "carries no installer stub: give one with --stub FILE";
  stub->data = static_cast<const unsigned char*>(data);
  stub->size = SizeofResource(nullptr, found);
  stub->embedded = true;
  return "";
}

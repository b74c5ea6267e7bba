#include "pe/stub_locator.h"

const char* const STUB_FILE_NAME = "setup32-stub.exe";

std::string OpenStubFile(const std::string& path, StubSource* stub) {
  stub->name = path;
  std::string problem;
  if (!stub->file.Open(path, &problem)) return problem;
  stub->data = stub->file.Data();
  stub->size = stub->file.Size();
  return stub->size ? "" : "is empty: not an installer stub";
}

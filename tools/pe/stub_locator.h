// Where tovipack finds the installer stub when no --stub is given: on Linux
// setup32-stub.exe beside the tovipack program (the cross build puts it
// there); on Windows the copy that tovipack.exe carries as a resource.
#pragma once

#include <cstdint>
#include <string>

#include "files/file_io.h"

struct StubSource {
  std::string name;  // for messages: a path, or where the copy is kept
  const unsigned char* data = nullptr;
  uint64_t size = 0;
  bool embedded = false;  // the copy tovipack.exe carries
  builder::MappedFile file;  // when it is read from a file
  builder::FileIdentity carrier;  // the program that carries it as a resource, when it does
};

extern const char* const STUB_FILE_NAME;  // "setup32-stub.exe"

// Opens the stub at path (--stub). Returns "" or what is wrong with it, for
// stub->name to precede.
std::string OpenStubFile(const std::string& path, StubSource* stub);

// Opens the default stub; on failure stub->name says where it was looked for.
std::string OpenDefaultStub(StubSource* stub);

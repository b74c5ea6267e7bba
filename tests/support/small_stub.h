// A small installer stub made as the linker lays one out (sections .text,
// .tovisum, .rsrc, .reloc; the installer's kinds of resources), for the
// builder's tests: its bytes stay the same whatever the installer's code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace small_stub {

using Bytes = std::vector<unsigned char>;

constexpr uint32_t FILE_ALIGNMENT = 0x200, SECTION_ALIGNMENT = 0x1000;
constexpr uint32_t PE_AT = 0x80, OPTIONAL_AT = PE_AT + 24, OPTIONAL_SIZE = 224;
constexpr uint32_t TABLE_AT = OPTIONAL_AT + OPTIONAL_SIZE, HEADERS = 0x400;

inline void Put16(Bytes& b, size_t at, uint32_t v) {
  b[at] = static_cast<unsigned char>(v);
  b[at + 1] = static_cast<unsigned char>(v >> 8);
}

struct StubShape {
  bool markerInCode = false;
  bool sectionBehindRelocations = false;
  bool relocationIntoResources = false;
  bool payloadAlready = false;
  std::string lastDialogTail;  // ends the data of dialog 1537, just ahead of the payload
};

std::string Marker();
Bytes MakeStub(const StubShape& shape = StubShape());

}  // namespace small_stub

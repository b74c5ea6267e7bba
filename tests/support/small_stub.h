// A small installer stub made as the linker lays one out (sections .text,
// .tovisum, .rsrc, .reloc; the installer's kinds of resources), for the
// builder's tests: its bytes stay the same whatever the installer's code.
// Also in the shapes a stub someone hands over may take, hostile ones too,
// so that no such file needs to be kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/pe/resource_section.h"

namespace small_stub {

using Bytes = std::vector<unsigned char>;

constexpr uint32_t FILE_ALIGNMENT = 0x200, SECTION_ALIGNMENT = 0x1000;
constexpr uint32_t PE_AT = 0x80, OPTIONAL_AT = PE_AT + 24, OPTIONAL_SIZE = 224;
constexpr uint32_t TABLE_AT = OPTIONAL_AT + OPTIONAL_SIZE, HEADERS = 0x400;
constexpr uint32_t CODE_TEXT_AT = 0x40;

inline void Put16(Bytes& b, size_t at, uint32_t v) {
  b[at] = static_cast<unsigned char>(v);
  b[at + 1] = static_cast<unsigned char>(v >> 8);
}  // where StubShape::codeText goes in .text

struct StubShape {
  bool markerInCode = false;
  bool sectionBehindRelocations = false;
  bool relocationIntoResources = false;
  bool payloadAlready = false;
  std::string lastDialogTail;  // ends the data of dialog 1537, just ahead of the payload
  std::string codeText;        // put into .text at CODE_TEXT_AT
  // The resource section's bytes for its address, instead of the
  // installer's resources laid out.
  std::function<Bytes(uint32_t rva)> resources;
  bool relocationTableInResources = false;  // the base relocations in .rsrc's data, no .reloc
  uint32_t resourceDirectorySize = 0;       // what the resource directory says, when not 0
  uint32_t alignment = 0;                   // section and file alignment, when not the usual
  bool atFileOffsets = false;               // every section's address equals its file offset
};

std::string Marker();

// The installer's resources, small, as a tree over data it owns.
struct Resources {
  std::vector<Bytes> data;
  rsrc::Tree tree;
};
Resources InstallerResources(const StubShape& shape);

// The stub's file.
Bytes MakeStub(const StubShape& shape = StubShape());

// Resource sections whose entries share bytes, as no linker writes them:
// languages of one name all pointing at one data entry of dataSize bytes;
// named entries whose names overlap, each one character further on (names
// of at least nameLength characters); two resources whose data overlap.
Bytes SharedDataEntrySection(uint32_t rva, uint32_t languages, uint32_t dataSize);
Bytes OverlappingNamesSection(uint32_t rva, uint32_t names, uint32_t nameLength);
Bytes OverlappingDataSection(uint32_t rva);
// A root that lists type 14 ahead of type 10, which Windows, looking entries
// up by halving, would not find.
Bytes UnorderedTypesSection(uint32_t rva);

}  // namespace small_stub

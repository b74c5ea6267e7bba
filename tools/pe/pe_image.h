// A 32-bit Windows executable (PE32) as the builder reads and rewrites it:
// the headers, the section table and the PE checksum. Enough to replace one
// section's contents and move the sections behind it, the way the linker
// would have laid the file out had the new contents been there from the
// start; nothing here knows about resources or payloads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pe {

enum : uint32_t {
  MACHINE_I386 = 0x14c,
  DIRECTORY_COUNT = 16,
  DIRECTORY_RESOURCE = 2,
  DIRECTORY_SECURITY = 4,  // the certificate table: a file offset, not an RVA
  DIRECTORY_BASERELOC = 5,
  SECTION_INITIALIZED_DATA = 0x40,
  SECTION_UNINITIALIZED_DATA = 0x80,
};

struct DataDirectory {
  uint32_t rva;
  uint32_t size;
};

struct Section {
  std::string name;  // up to eight characters
  uint32_t virtualSize;
  uint32_t virtualAddress;
  uint32_t rawSize;
  uint32_t rawOffset;
  uint32_t characteristics;
};

struct Image {
  uint32_t peOffset = 0;        // of the "PE\0\0" signature
  uint32_t optionalOffset = 0;  // of the optional header
  uint32_t sectionTableOffset = 0;
  uint16_t machine = 0;
  uint32_t symbolTable = 0;  // PointerToSymbolTable; 0 when stripped
  uint32_t fileAlignment = 0;
  uint32_t sectionAlignment = 0;
  uint32_t sizeOfHeaders = 0;
  uint32_t sizeOfImage = 0;
  uint32_t sizeOfInitializedData = 0;
  uint32_t checksum = 0;
  uint32_t directoryCount = 0;  // NumberOfRvaAndSizes, at most 16 kept
  DataDirectory directories[DIRECTORY_COUNT] = {};
  std::vector<Section> sections;
  uint64_t rawEnd = 0;  // where the last section's raw data ends
};

// Reads the headers and section table of a PE32 image of size bytes.
// Returns "" or one sentence saying what is wrong ("is not a Windows
// program: it does not start with MZ", ...), for a file name to precede.
std::string ReadImage(const unsigned char* data, uint64_t size, Image* image);

// The section of that name, or null.
const Section* FindSection(const Image& image, const std::string& name);
// The index of the section holding rva, or NO_SECTION.
enum { NO_SECTION = -1 };
int SectionAt(const Image& image, uint32_t rva);

// The PE checksum as the linker writes it and the loader checks it: the
// file's 16-bit words summed with end-around carry, the checksum field
// itself taken as 0, plus the file's length.
uint32_t ComputeChecksum(const unsigned char* data, uint64_t size, uint64_t checksumOffset);
inline uint64_t ChecksumOffset(const Image& image) { return uint64_t(image.optionalOffset) + 64; }

uint64_t AlignUp(uint64_t value, uint64_t alignment);

// Writes image's file with section index's contents replaced by contents:
// its virtual size becomes contents.size(), its raw size that rounded up
// to the file alignment (zeros behind); the sections behind it keep their
// bytes and move by whole alignments, and so do the data directories that
// point into them; the size of the image, the size of initialised data and
// the data directory that covered the old section follow. The PE checksum
// is left for the caller to set once every byte is in place. The caller
// has made sure that nothing addresses the sections that move.
std::vector<unsigned char> ReplaceSection(const unsigned char* data, const Image& image, size_t index,
                                          const std::vector<unsigned char>& contents);

uint16_t Get16(const unsigned char* p);
uint32_t Get32(const unsigned char* p);
void Put32(unsigned char* p, uint32_t value);

}  // namespace pe

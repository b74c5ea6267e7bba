#include "pe/pe_image.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "text_format.h"

namespace pe {

namespace {

using text::Format;

// Layout of the headers.
constexpr uint32_t DOS_HEADER_SIZE = 64, LFANEW_AT = 0x3C;
constexpr uint32_t COFF_HEADER_SIZE = 20, SECTION_HEADER_SIZE = 40;
constexpr uint16_t PE32_MAGIC = 0x10b, PE32_PLUS_MAGIC = 0x20b;
// Offsets within the PE32 optional header.
constexpr uint32_t OPT_INITIALIZED_DATA = 8, OPT_SECTION_ALIGNMENT = 32, OPT_FILE_ALIGNMENT = 36,
                   OPT_SIZE_OF_IMAGE = 56, OPT_SIZE_OF_HEADERS = 60, OPT_CHECKSUM = 64, OPT_DIRECTORY_COUNT = 92,
                   OPT_DIRECTORIES = 96;
// Offsets within a section header.
constexpr uint32_t SEC_VIRTUAL_SIZE = 8, SEC_VIRTUAL_ADDRESS = 12, SEC_RAW_SIZE = 16, SEC_RAW_OFFSET = 20,
                   SEC_CHARACTERISTICS = 36;

bool PowerOfTwo(uint32_t v) { return v && (v & (v - 1)) == 0; }

std::string SectionName(const unsigned char* header) {
  size_t n = 0;
  while (n < 8 && header[n]) n++;
  return std::string(reinterpret_cast<const char*>(header), n);
}

}  // namespace

uint16_t Get16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Get32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void Put32(unsigned char* p, uint32_t value) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<unsigned char>(value >> (8 * i));
}

uint64_t AlignUp(uint64_t value, uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }

std::string ReadImage(const unsigned char* data, uint64_t size, Image* image) {
  *image = Image();
  if (size < 2 || data[0] != 'M' || data[1] != 'Z') return "is not a Windows program: it does not start with MZ";
  if (size < DOS_HEADER_SIZE) return Format("is cut short: %llu bytes cannot hold a program's headers",
                                            static_cast<unsigned long long>(size));
  uint64_t peAt = Get32(data + LFANEW_AT);
  if (peAt + 4 + COFF_HEADER_SIZE > size || std::memcmp(data + peAt, "PE\0\0", 4) != 0)
    return Format("is not a Windows program: it has no PE header (at offset %llu)",
                  static_cast<unsigned long long>(peAt));
  const unsigned char* coff = data + peAt + 4;
  image->peOffset = static_cast<uint32_t>(peAt);
  image->machine = Get16(coff);
  uint32_t sectionCount = Get16(coff + 2);
  image->symbolTable = Get32(coff + 8);
  uint32_t optionalSize = Get16(coff + 16);
  uint64_t optionalAt = peAt + 4 + COFF_HEADER_SIZE;
  image->optionalOffset = static_cast<uint32_t>(optionalAt);
  if (optionalSize < 2 || optionalAt + optionalSize > size) return "is cut short inside its PE headers";
  const unsigned char* opt = data + optionalAt;
  uint16_t magic = Get16(opt);
  if (magic == PE32_PLUS_MAGIC) return "is a 64-bit program (PE32+), not a 32-bit installer";
  if (magic != PE32_MAGIC) return Format("has an optional header of unknown kind (magic 0x%04X)", magic);
  if (optionalSize < OPT_DIRECTORIES) return "has an optional header too short for a PE32 program";
  image->sizeOfInitializedData = Get32(opt + OPT_INITIALIZED_DATA);
  image->sectionAlignment = Get32(opt + OPT_SECTION_ALIGNMENT);
  image->fileAlignment = Get32(opt + OPT_FILE_ALIGNMENT);
  image->sizeOfImage = Get32(opt + OPT_SIZE_OF_IMAGE);
  image->sizeOfHeaders = Get32(opt + OPT_SIZE_OF_HEADERS);
  image->checksum = Get32(opt + OPT_CHECKSUM);
  uint32_t directories = Get32(opt + OPT_DIRECTORY_COUNT);
  if (directories > (optionalSize - OPT_DIRECTORIES) / 8)
    return Format("has %u data directories, more than its optional header holds", directories);
  image->directoryCount = std::min<uint32_t>(directories, DIRECTORY_COUNT);
  for (uint32_t i = 0; i < image->directoryCount; i++)
    image->directories[i] = {Get32(opt + OPT_DIRECTORIES + 8 * i), Get32(opt + OPT_DIRECTORIES + 8 * i + 4)};
  // The loader's limits: file alignment 512 to 64 KiB, section alignment no
  // smaller, both powers of two.
  if (!PowerOfTwo(image->fileAlignment) || image->fileAlignment < 512 || image->fileAlignment > 0x10000 ||
      !PowerOfTwo(image->sectionAlignment) || image->sectionAlignment < image->fileAlignment)
    return Format("has damaged headers: file alignment 0x%X, section alignment 0x%X", image->fileAlignment,
                  image->sectionAlignment);

  uint64_t tableAt = optionalAt + optionalSize;
  image->sectionTableOffset = static_cast<uint32_t>(tableAt);
  if (sectionCount == 0) return "has no sections";
  if (tableAt + uint64_t(sectionCount) * SECTION_HEADER_SIZE > std::min<uint64_t>(size, image->sizeOfHeaders))
    return "has a section table that does not fit in its headers";
  uint64_t nextVirtual = AlignUp(image->sizeOfHeaders, image->sectionAlignment);
  for (uint32_t i = 0; i < sectionCount; i++) {
    const unsigned char* h = data + tableAt + uint64_t(i) * SECTION_HEADER_SIZE;
    Section s;
    s.name = SectionName(h);
    s.virtualSize = Get32(h + SEC_VIRTUAL_SIZE);
    s.virtualAddress = Get32(h + SEC_VIRTUAL_ADDRESS);
    s.rawSize = Get32(h + SEC_RAW_SIZE);
    s.rawOffset = Get32(h + SEC_RAW_OFFSET);
    s.characteristics = Get32(h + SEC_CHARACTERISTICS);
    if (s.virtualAddress < nextVirtual || s.virtualAddress % image->sectionAlignment != 0)
      return Format("has a damaged section table: section %s at 0x%X overlaps the one before it or is not "
                    "aligned",
                    s.name.c_str(), s.virtualAddress);
    nextVirtual = AlignUp(uint64_t(s.virtualAddress) + std::max(s.virtualSize, s.rawSize), image->sectionAlignment);
    if (s.rawSize) {
      uint64_t end = uint64_t(s.rawOffset) + s.rawSize;
      if (end > size)
        return Format("is cut short: section %s ends at offset %llu, the file has %llu bytes", s.name.c_str(),
                      static_cast<unsigned long long>(end), static_cast<unsigned long long>(size));
      if (s.rawOffset < image->sizeOfHeaders)
        return Format("has a damaged section table: section %s lies inside the headers", s.name.c_str());
      image->rawEnd = std::max(image->rawEnd, end);
    }
    image->sections.push_back(s);
  }
  if (nextVirtual > image->sizeOfImage)
    return Format("has damaged headers: its sections reach 0x%llX, beyond its size of image 0x%X",
                  static_cast<unsigned long long>(nextVirtual), image->sizeOfImage);
  return "";
}

const Section* FindSection(const Image& image, const std::string& name) {
  for (const Section& s : image.sections)
    if (s.name == name) return &s;
  return nullptr;
}

int SectionAt(const Image& image, uint32_t rva) {
  for (size_t i = 0; i < image.sections.size(); i++) {
    const Section& s = image.sections[i];
    uint64_t end = AlignUp(uint64_t(s.virtualAddress) + std::max(s.virtualSize, s.rawSize), image.sectionAlignment);
    if (rva >= s.virtualAddress && rva < end) return static_cast<int>(i);
  }
  return NO_SECTION;
}

uint32_t ComputeChecksum(const unsigned char* data, uint64_t size, uint64_t checksumOffset) {
  auto byteAt = [&](uint64_t i) -> uint32_t {
    if (i >= size || (i >= checksumOffset && i < checksumOffset + 4)) return 0;
    return data[i];
  };
  uint64_t sum = 0;
  uint64_t even = size & ~uint64_t(1);
  uint64_t skipFrom = checksumOffset & ~uint64_t(1), skipTo = checksumOffset + 4;
  for (uint64_t i = 0; i < even; i += 2) {
    uint32_t word = (i >= skipFrom && i < skipTo) ? byteAt(i) | byteAt(i + 1) << 8 : data[i] | data[i + 1] << 8;
    sum += word;
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  if (size & 1) {
    sum += byteAt(size - 1);
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint32_t>(sum + size);
}

std::vector<unsigned char> ReplaceSection(const unsigned char* data, const Image& image, size_t index,
                                          const std::vector<unsigned char>& contents) {
  const Section& old = image.sections[index];
  uint32_t newVirtual = static_cast<uint32_t>(contents.size());
  uint32_t newRaw = static_cast<uint32_t>(AlignUp(newVirtual, image.fileAlignment));
  int64_t rawDelta = int64_t(newRaw) - int64_t(old.rawSize);
  int64_t virtualDelta = int64_t(AlignUp(newVirtual, image.sectionAlignment)) -
                         int64_t(AlignUp(std::max(old.virtualSize, old.rawSize), image.sectionAlignment));
  uint64_t oldEnd = uint64_t(old.rawOffset) + old.rawSize;

  std::vector<unsigned char> out;
  out.reserve(static_cast<size_t>(int64_t(image.rawEnd) + rawDelta));
  out.insert(out.end(), data, data + old.rawOffset);
  out.insert(out.end(), contents.begin(), contents.end());
  out.resize(out.size() + (newRaw - newVirtual), 0);
  if (image.rawEnd > oldEnd) out.insert(out.end(), data + oldEnd, data + image.rawEnd);

  unsigned char* opt = out.data() + image.optionalOffset;
  uint64_t imageEnd = AlignUp(image.sizeOfHeaders, image.sectionAlignment);
  for (size_t i = 0; i < image.sections.size(); i++) {
    Section s = image.sections[i];
    if (i == index) {
      s.virtualSize = newVirtual;
      s.rawSize = newRaw;
    } else if (i > index) {
      s.virtualAddress = static_cast<uint32_t>(s.virtualAddress + virtualDelta);
      if (s.rawSize) s.rawOffset = static_cast<uint32_t>(s.rawOffset + rawDelta);
    }
    unsigned char* h = out.data() + image.sectionTableOffset + i * SECTION_HEADER_SIZE;
    Put32(h + SEC_VIRTUAL_SIZE, s.virtualSize);
    Put32(h + SEC_VIRTUAL_ADDRESS, s.virtualAddress);
    Put32(h + SEC_RAW_SIZE, s.rawSize);
    Put32(h + SEC_RAW_OFFSET, s.rawOffset);
    imageEnd = std::max(imageEnd, AlignUp(uint64_t(s.virtualAddress) + std::max(s.virtualSize, s.rawSize),
                                          image.sectionAlignment));
  }
  Put32(opt + OPT_SIZE_OF_IMAGE, static_cast<uint32_t>(imageEnd));
  if (old.characteristics & SECTION_INITIALIZED_DATA)
    Put32(opt + OPT_INITIALIZED_DATA, static_cast<uint32_t>(image.sizeOfInitializedData + rawDelta));

  uint64_t oldVirtualEnd = AlignUp(uint64_t(old.virtualAddress) + std::max(old.virtualSize, old.rawSize),
                                   image.sectionAlignment);
  for (uint32_t d = 0; d < image.directoryCount; d++) {
    DataDirectory dir = image.directories[d];
    if (d == DIRECTORY_SECURITY || dir.rva == 0) continue;
    if (dir.rva == old.virtualAddress) {  // the section's own, whatever size it gave
      dir.size = newVirtual;
    } else if (dir.rva >= oldVirtualEnd) {
      dir.rva = static_cast<uint32_t>(dir.rva + virtualDelta);
    }
    Put32(opt + OPT_DIRECTORIES + 8 * d, dir.rva);
    Put32(opt + OPT_DIRECTORIES + 8 * d + 4, dir.size);
  }
  return out;
}

}  // namespace pe

#include "pe/installer_stub.h"

#include <cstdio>
#include <cstring>

#include "payload_checksum_record.h"
#include "text_format.h"

const char* const PAYLOAD_RESOURCE_NAME = "TOVIALL";

namespace {

using text::Format;

constexpr const char* RESOURCE_SECTION = ".rsrc";
constexpr const char* RELOCATION_SECTION = ".reloc";
// The installer keeps its file's size in a signed 32-bit field.
constexpr uint64_t INSTALLER_SIZE_LIMIT = 0x7FFFFFFF;
constexpr uint32_t RELOCATION_BLOCK_HEADER = 8;
constexpr uint32_t PAGE_SIZE = 0x1000;
// What the resource section, laid out again, may take beyond the stub's own
// and the payload: the payload's entries, name and tables, with room.
constexpr uint64_t RESOURCE_GROWTH = 64 * 1024;

// Below the page size the loader maps the file as it lies: every section
// must start where it lies in the file.
std::string CheckSmallAlignment(const pe::Image& image) {
  if (image.sectionAlignment >= PAGE_SIZE) return "";
  for (const pe::Section& s : image.sections)
    if (s.virtualAddress != s.rawOffset || image.fileAlignment != image.sectionAlignment)
      return Format("has a section alignment of 0x%X, below the page size, with section %s at address 0x%X but "
                    "file offset 0x%X: Windows loads such a program only when every section lies at its address "
                    "(\"Bad EXE format\")",
                    image.sectionAlignment, s.name.c_str(), s.virtualAddress, s.rawOffset);
  return "";
}

std::string CheckRecord(const unsigned char* data, const pe::Image& image, StubFacts* facts) {
  int found = -1;
  for (size_t i = 0; i < image.sections.size(); i++) {
    if (image.sections[i].name != PAYLOAD_CHECKSUM_SECTION) continue;
    if (found >= 0) return "has two " PAYLOAD_CHECKSUM_SECTION " sections: it is not a stub of this installer";
    found = static_cast<int>(i);
  }
  if (found < 0)
    return "is not an installer stub: it has no " PAYLOAD_CHECKSUM_SECTION
           " section, where the installer keeps its payload checksum (give setup32-stub.exe, which the cross "
           "build makes)";
  const pe::Section& s = image.sections[found];
  if (s.rawSize < CHECKSUM_RECORD_SIZE || s.virtualSize < CHECKSUM_RECORD_SIZE ||
      std::memcmp(data + s.rawOffset, PAYLOAD_CHECKSUM_TAG, CHECKSUM_TAG_LENGTH) != 0)
    return Format("its " PAYLOAD_CHECKSUM_SECTION " section does not hold the checksum record (%s): it is not a "
                  "stub of this installer",
                  PAYLOAD_CHECKSUM_TAG);
  facts->checksumSection = static_cast<size_t>(found);
  facts->recordedChecksum = pe::Get32(data + s.rawOffset + CHECKSUM_FIELD_OFFSET);
  return "";
}

// Only the base relocations may follow .rsrc, as the linker puts them: they
// hold no address of their own, so they can move. None may patch .rsrc or
// what follows it (resource data holds no addresses).
std::string CheckBehindResources(const unsigned char* data, const pe::Image& image, size_t rsrcIndex) {
  uint32_t rsrcStart = image.sections[rsrcIndex].virtualAddress;
  for (size_t i = rsrcIndex + 1; i < image.sections.size(); i++) {
    const pe::Section& s = image.sections[i];
    if (s.name != RELOCATION_SECTION || image.directories[pe::DIRECTORY_BASERELOC].rva != s.virtualAddress)
      return Format("has the section %s behind .rsrc, which cannot move with it (only the base relocations "
                    "may follow the resources)",
                    s.name.c_str());
  }
  for (uint32_t d = 0; d < image.directoryCount; d++) {
    if (d == pe::DIRECTORY_RESOURCE || d == pe::DIRECTORY_SECURITY || d == pe::DIRECTORY_BASERELOC) continue;
    const pe::DataDirectory& dir = image.directories[d];
    if (dir.rva && uint64_t(dir.rva) + dir.size > rsrcStart)
      return Format("has data directory %u (at 0x%X) reaching into .rsrc or behind it", d, dir.rva);
  }
  const pe::DataDirectory& relocs = image.directories[pe::DIRECTORY_BASERELOC];
  if (!relocs.rva || !relocs.size) return "";
  if (pe::SectionAt(image, relocs.rva) == static_cast<int>(rsrcIndex))
    return Format("has its base relocation table at 0x%X, inside .rsrc, where the payload will go", relocs.rva);
  int at = pe::SectionAt(image, relocs.rva);
  if (at == pe::NO_SECTION) return "has base relocations outside its sections";
  const pe::Section& s = image.sections[at];
  uint64_t offset = relocs.rva - s.virtualAddress;
  if (offset + relocs.size > s.rawSize) return "has base relocations that run past their section's data";
  const unsigned char* p = data + s.rawOffset + offset;
  for (uint64_t pos = 0; pos < relocs.size;) {
    if (relocs.size - pos < RELOCATION_BLOCK_HEADER) return "has a damaged base relocation table";
    uint32_t page = pe::Get32(p + pos), blockSize = pe::Get32(p + pos + 4);
    if (blockSize < RELOCATION_BLOCK_HEADER || blockSize % 2 || blockSize > relocs.size - pos)
      return "has a damaged base relocation table";
    for (uint32_t e = RELOCATION_BLOCK_HEADER; e < blockSize; e += 2) {
      uint16_t entry = pe::Get16(p + pos + e);
      uint64_t target = uint64_t(page) + (entry & 0x0FFF);
      if ((entry >> 12) != 0 && target >= rsrcStart)
        return Format("has a base relocation at 0x%llX, in .rsrc or behind it",
                      static_cast<unsigned long long>(target));
    }
    pos += blockSize;
  }
  return "";
}

}  // namespace

std::string ReadStub(const unsigned char* data, uint64_t size, StubFacts* facts) {
  *facts = StubFacts();
  pe::Image& image = facts->image;
  std::string problem = pe::ReadImage(data, size, &image);
  if (!problem.empty()) return problem;
  if (image.machine != pe::MACHINE_I386)
    return Format("is a program for another processor (machine 0x%04X), not the 32-bit x86 installer",
                  image.machine);
  // As the linker lays them out: the sections' data in the order of the
  // table, none inside another's, so that moving some keeps the others.
  uint64_t rawEnd = 0;
  for (const pe::Section& s : image.sections) {
    if (!s.rawSize) continue;
    if (s.rawOffset < rawEnd) return Format("has the data of section %s inside another's", s.name.c_str());
    rawEnd = uint64_t(s.rawOffset) + s.rawSize;
  }
  if (!(problem = CheckSmallAlignment(image)).empty()) return problem;
  if (!(problem = CheckRecord(data, image, facts)).empty()) return problem;
  if (image.directoryCount > pe::DIRECTORY_SECURITY && image.directories[pe::DIRECTORY_SECURITY].size)
    return "is signed: sign the installer that tovipack build makes, not the stub";
  if (image.symbolTable) return "has a symbol table: the stub is linked stripped (-s)";
  if (size > image.rawEnd)
    return Format("has %llu bytes behind its last section: a stub ends with its sections",
                  static_cast<unsigned long long>(size - image.rawEnd));

  int rsrc = -1;
  for (size_t i = 0; i < image.sections.size(); i++)
    if (image.sections[i].name == RESOURCE_SECTION) rsrc = static_cast<int>(i);
  if (rsrc < 0 || image.directoryCount <= pe::DIRECTORY_RESOURCE)
    return "has no resource section (.rsrc), where the installer's icons and dialogs are";
  const pe::Section& r = image.sections[rsrc];
  if (image.directories[pe::DIRECTORY_RESOURCE].rva != r.virtualAddress)
    return "has a resource directory that does not start at its .rsrc section";
  if (facts->checksumSection > static_cast<size_t>(rsrc))
    return "keeps its " PAYLOAD_CHECKSUM_SECTION " section behind .rsrc, where it would move";
  facts->resourceSection = static_cast<size_t>(rsrc);
  problem = rsrc::ReadTree(data + r.rawOffset, r.rawSize, r.virtualAddress, r.virtualSize, &facts->resources);
  if (!problem.empty()) return "has a damaged resource section: " + problem;
  uint64_t laidOut = rsrc::LaidOutSize(facts->resources);
  if (laidOut > uint64_t(r.rawSize) + RESOURCE_GROWTH)
    return Format("has a resource section of %llu bytes whose tree would be laid out in %llu bytes: it is not a "
                  "stub of this installer",
                  static_cast<unsigned long long>(r.rawSize), static_cast<unsigned long long>(laidOut));
  for (const rsrc::Type& t : facts->resources.types) {
    if (!rsrc::KeyEqual(t.key, rsrc::Key::Id(rsrc::TYPE_RCDATA))) continue;
    for (const rsrc::Name& n : t.names)
      if (rsrc::KeyEqual(n.key, rsrc::Key::Name(PAYLOAD_RESOURCE_NAME)))
        return "already carries a payload (the RCDATA resource TOVIALL): give the stub, not a built installer";
  }
  return CheckBehindResources(data, image, facts->resourceSection);
}

bool ReadChecksumRecord(const unsigned char* data, uint64_t size, uint32_t* checksum) {
  pe::Image image;
  if (!pe::ReadImage(data, size, &image).empty()) return false;
  StubFacts facts;
  if (!CheckRecord(data, image, &facts).empty()) return false;
  *checksum = facts.recordedChecksum;
  return true;
}

std::string StampStub(const unsigned char* stub, const StubFacts& facts, const unsigned char* payload,
                      uint64_t payloadSize, uint32_t checksum, StampedInstaller* out) {
  *out = StampedInstaller();
  const pe::Image& image = facts.image;
  if (payloadSize > INSTALLER_SIZE_LIMIT - image.rawEnd)
    return Format("is too large (%llu bytes) for the installer, which reads files below 2 GiB",
                  static_cast<unsigned long long>(payloadSize));
  rsrc::Tree tree = facts.resources;
  rsrc::Insert(&tree, rsrc::Key::Id(rsrc::TYPE_RCDATA), rsrc::Key::Name(PAYLOAD_RESOURCE_NAME),
               rsrc::Key::Id(rsrc::LANGUAGE_NEUTRAL), payload, static_cast<uint32_t>(payloadSize));
  const pe::Section& r = image.sections[facts.resourceSection];
  // ReadStub has bounded the stub's tree; this bounds every stub handed in.
  uint64_t laidOut = rsrc::LaidOutSize(tree);
  if (laidOut > uint64_t(r.rawSize) + payloadSize + RESOURCE_GROWTH) {
    out->stubAtFault = true;
    return Format("has a resource tree that would be laid out in %llu bytes, more than its resource section (%llu "
                  "bytes) and the payload can take: it is not a stub of this installer",
                  static_cast<unsigned long long>(laidOut), static_cast<unsigned long long>(r.rawSize));
  }
  std::vector<rsrc::Placed> placed;
  std::vector<unsigned char> section = rsrc::LayOut(tree, r.virtualAddress, &placed);
  for (const rsrc::Placed& p : placed)
    if (p.resource->data == payload) out->payloadOffset = r.rawOffset + uint64_t(p.offset);
  out->resourceSize = static_cast<uint32_t>(section.size());
  out->bytes = pe::ReplaceSection(stub, image, facts.resourceSection, section);
  std::vector<unsigned char>().swap(section);
  if (out->bytes.size() > INSTALLER_SIZE_LIMIT)
    return Format("is too large (%llu bytes) for the installer, which reads files below 2 GiB",
                  static_cast<unsigned long long>(payloadSize));
  for (size_t i = facts.resourceSection + 1; i < image.sections.size(); i++)
    out->moved.push_back(image.sections[i].name);

  unsigned char* bytes = out->bytes.data();
  pe::Put32(bytes + image.sections[facts.checksumSection].rawOffset + CHECKSUM_FIELD_OFFSET, checksum);
  if (image.sectionAlignment < PAGE_SIZE) {
    pe::Image built;
    std::string problem = pe::ReadImage(bytes, out->bytes.size(), &built);
    if (problem.empty()) problem = CheckSmallAlignment(built);
    if (!problem.empty()) {
      out->stubAtFault = true;
      return "cannot carry a payload: the installer built from it " + problem;
    }
  }
  uint64_t checksumAt = pe::ChecksumOffset(image);
  pe::Put32(bytes + checksumAt, pe::ComputeChecksum(bytes, out->bytes.size(), checksumAt));
  return "";
}

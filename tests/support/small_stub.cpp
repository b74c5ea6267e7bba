#include "small_stub.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "engine/payload_checksum_record.h"
#include "engine/payload_format.h"
#include "tools/pe/pe_image.h"

namespace small_stub {

namespace {

using rsrc::Key;

void Put32(Bytes& b, size_t at, uint32_t v) { pe::Put32(&b[at], v); }

struct SectionShape {
  std::string name;
  Bytes data;
  uint32_t characteristics;
};

// A directory table: its header and entries at at.
void Table(Bytes& b, uint32_t at, uint32_t named, uint32_t ids) {
  Put16(b, at + 12, named);
  Put16(b, at + 14, ids);
}

void Entry(Bytes& b, uint32_t table, uint32_t index, uint32_t key, uint32_t target) {
  Put32(b, table + 16 + 8 * index, key);
  Put32(b, table + 16 + 8 * index + 4, target);
}

constexpr uint32_t SUBDIRECTORY = 0x80000000u, NAMED = 0x80000000u;

}  // namespace

std::string Marker() {
  char m[MARKER_BUFFER];
  BuildMarker(m);
  return m;
}

Resources InstallerResources(const StubShape& shape) {
  Resources r;
  struct Item {
    uint32_t type;
    const char* name;
    uint32_t id, language, size;
  } items[] = {{3, nullptr, 1, 0, 744},   {3, nullptr, 2, 0, 296},        {5, "INSTALL_DLG", 0, 0, 2220},
               {5, nullptr, 1537, 0, 864}, {14, nullptr, 1, 0, 20},       {14, nullptr, 2, 0, 20},
               {16, nullptr, 1, 1033, 684}, {24, nullptr, 1, 1033, 591}, {10, "TOVIALL", 0, 0, 40}};
  r.data.reserve(std::size(items));
  for (const Item& i : items) {
    if (i.type == 10 && !shape.payloadAlready) continue;
    Bytes d(i.size);
    for (size_t k = 0; k < d.size(); k++) d[k] = static_cast<unsigned char>(0x30 + (k * 13 + i.size) % 16);
    if (i.id == 1537 && !shape.lastDialogTail.empty())
      std::copy(shape.lastDialogTail.begin(), shape.lastDialogTail.end(), d.end() - shape.lastDialogTail.size());
    r.data.push_back(d);
    rsrc::Insert(&r.tree, Key::Id(i.type), i.name ? Key::Name(i.name) : Key::Id(i.id), Key::Id(i.language),
                 r.data.back().data(), i.size);
  }
  return r;
}

Bytes MakeStub(const StubShape& shape) {
  uint32_t fileAlignment = shape.alignment ? shape.alignment : FILE_ALIGNMENT;
  uint32_t sectionAlignment = shape.alignment ? shape.alignment : SECTION_ALIGNMENT;
  std::vector<SectionShape> sections;
  Bytes code(0x180, 0x90);
  if (shape.markerInCode) std::memcpy(&code[CODE_TEXT_AT], Marker().data(), MARKER_LENGTH);
  std::copy(shape.codeText.begin(), shape.codeText.end(), code.begin() + CODE_TEXT_AT);
  sections.push_back({".text", code, 0x60000020});
  Bytes record(CHECKSUM_RECORD_SIZE, 0);
  std::memcpy(record.data(), PAYLOAD_CHECKSUM_TAG, CHECKSUM_TAG_LENGTH);
  sections.push_back({PAYLOAD_CHECKSUM_SECTION, record, 0x40000040});
  // The addresses the sections get, as laid out below.
  auto addressOf = [&](size_t index, uint64_t fileOffset) {
    // From the first page, as the usual alignment has it (and a small one
    // that does not put sections at their file offsets).
    uint64_t rva = std::max<uint64_t>(pe::AlignUp(HEADERS, sectionAlignment), SECTION_ALIGNMENT);
    if (shape.atFileOffsets) return static_cast<uint32_t>(fileOffset);
    for (size_t i = 0; i < index; i++) rva += pe::AlignUp(sections[i].data.size(), sectionAlignment);
    return static_cast<uint32_t>(rva);
  };
  uint64_t rsrcOffset = HEADERS;
  for (const SectionShape& s : sections) rsrcOffset += pe::AlignUp(s.data.size(), fileAlignment);
  uint32_t rsrcRva = addressOf(sections.size(), rsrcOffset);
  Resources resources = InstallerResources(shape);
  // A relocation table in the manifest's data, where a linker never puts one.
  uint32_t textRva = addressOf(0, HEADERS), recordRva = addressOf(1, HEADERS + pe::AlignUp(code.size(), fileAlignment));
  Bytes block = {0, 0, 0, 0, 12, 0, 0, 0, 0x10, 0x30, 0x00, 0x00};
  Put32(block, 0, textRva & ~0xFFFu);
  if (shape.relocationTableInResources) std::copy(block.begin(), block.end(), resources.data.back().begin());
  std::vector<rsrc::Placed> placed;
  sections.push_back({".rsrc",
                      shape.resources ? shape.resources(rsrcRva) : rsrc::LayOut(resources.tree, rsrcRva, &placed),
                      0xC0000040});
  uint32_t relocationTableAt = 0;
  for (const rsrc::Placed& p : placed)
    if (p.resource->data == resources.data.back().data()) relocationTableAt = rsrcRva + p.offset;
  // Two blocks: .text's page, with a padding entry, and .tovisum's.
  Bytes relocs = {0, 0, 0, 0, 12, 0, 0, 0, 0x10, 0x30, 0x00, 0x00, 0, 0, 0, 0, 12, 0, 0, 0, 0x08, 0x30, 0x00, 0x00};
  Put32(relocs, 0, textRva & ~0xFFFu);
  Put32(relocs, 12, recordRva & ~0xFFFu);
  if (shape.relocationIntoResources) Put32(relocs, 12, rsrcRva);  // the second block's page: .rsrc
  if (!shape.relocationTableInResources) sections.push_back({".reloc", relocs, 0x42000040});
  if (shape.sectionBehindRelocations) sections.push_back({".extra", Bytes(16, 1), 0x40000040});

  Bytes image(HEADERS, 0);
  image[0] = 'M';
  image[1] = 'Z';
  Put32(image, 0x3C, PE_AT);
  std::memcpy(&image[PE_AT], "PE\0\0", 4);
  Put16(image, PE_AT + 4, pe::MACHINE_I386);
  Put16(image, PE_AT + 6, static_cast<uint32_t>(sections.size()));
  Put16(image, PE_AT + 20, OPTIONAL_SIZE);
  Put16(image, PE_AT + 22, 0x030E);
  Put16(image, OPTIONAL_AT, 0x10b);
  Put32(image, OPTIONAL_AT + 16, textRva);  // entry point
  Put32(image, OPTIONAL_AT + 32, sectionAlignment);
  Put32(image, OPTIONAL_AT + 36, fileAlignment);
  Put32(image, OPTIONAL_AT + 60, HEADERS);
  Put16(image, OPTIONAL_AT + 68, 2);  // GUI
  Put32(image, OPTIONAL_AT + 92, 16);
  uint32_t initialized = 0;
  uint64_t end = 0;
  for (size_t i = 0; i < sections.size(); i++) {
    const SectionShape& s = sections[i];
    uint32_t raw = static_cast<uint32_t>(pe::AlignUp(s.data.size(), fileAlignment));
    uint32_t rva = addressOf(i, image.size());
    size_t h = TABLE_AT + 40 * i;
    std::memcpy(&image[h], s.name.data(), s.name.size());
    Put32(image, h + 8, static_cast<uint32_t>(s.data.size()));
    Put32(image, h + 12, rva);
    Put32(image, h + 16, raw);
    Put32(image, h + 20, static_cast<uint32_t>(image.size()));
    Put32(image, h + 36, s.characteristics);
    if (s.characteristics & pe::SECTION_INITIALIZED_DATA) initialized += raw;
    if (s.name == ".rsrc") {
      Put32(image, OPTIONAL_AT + 96 + 8 * pe::DIRECTORY_RESOURCE, rva);
      Put32(image, OPTIONAL_AT + 96 + 8 * pe::DIRECTORY_RESOURCE + 4,
            shape.resourceDirectorySize ? shape.resourceDirectorySize : static_cast<uint32_t>(s.data.size()));
    }
    if (s.name == ".reloc") {
      Put32(image, OPTIONAL_AT + 96 + 8 * pe::DIRECTORY_BASERELOC, rva);
      Put32(image, OPTIONAL_AT + 96 + 8 * pe::DIRECTORY_BASERELOC + 4, static_cast<uint32_t>(s.data.size()));
    }
    if (s.name == ".rsrc" && shape.relocationTableInResources) {
      Put32(image, OPTIONAL_AT + 96 + 8 * pe::DIRECTORY_BASERELOC, relocationTableAt);
      Put32(image, OPTIONAL_AT + 96 + 8 * pe::DIRECTORY_BASERELOC + 4, static_cast<uint32_t>(block.size()));
    }
    image.insert(image.end(), s.data.begin(), s.data.end());
    image.resize(image.size() + raw - s.data.size(), 0);
    end = pe::AlignUp(uint64_t(rva) + s.data.size(), sectionAlignment);
  }
  Put32(image, OPTIONAL_AT + 8, initialized);
  Put32(image, OPTIONAL_AT + 56, static_cast<uint32_t>(end));
  Put32(image, OPTIONAL_AT + 64, pe::ComputeChecksum(image.data(), image.size(), OPTIONAL_AT + 64));
  return image;
}

Bytes SharedDataEntrySection(uint32_t rva, uint32_t languages, uint32_t dataSize) {
  // root -> type 10 -> name 1 -> languages 0.. -> one data entry.
  uint32_t typeAt = 16 + 8, nameAt = typeAt + 16 + 8, entryAt = nameAt + 16 + 8 * languages;
  uint32_t dataAt = static_cast<uint32_t>(pe::AlignUp(entryAt + 16, 8));
  Bytes b(pe::AlignUp(uint64_t(dataAt) + dataSize, 8), 0x20);
  std::fill(b.begin(), b.begin() + dataAt, 0);
  Table(b, 0, 0, 1);
  Entry(b, 0, 0, 10, SUBDIRECTORY | typeAt);
  Table(b, typeAt, 0, 1);
  Entry(b, typeAt, 0, 1, SUBDIRECTORY | nameAt);
  Table(b, nameAt, 0, languages);
  for (uint32_t l = 0; l < languages; l++) Entry(b, nameAt, l, l, entryAt);
  Put32(b, entryAt, rva + dataAt);
  Put32(b, entryAt + 4, dataSize);
  return b;
}

Bytes OverlappingNamesSection(uint32_t rva, uint32_t names, uint32_t nameLength) {
  // root -> type 10 -> names, each a string one character on from the last
  // in one run of characters (its length word the previous name's first
  // character), each with a language table of its own and one data entry.
  uint32_t typeAt = 16 + 8, firstTable = typeAt + 16 + 8 * names;
  uint32_t entriesAt = firstTable + names * (16 + 8);
  uint32_t stringsAt = entriesAt + 16 * names;
  uint32_t dataAt = static_cast<uint32_t>(pe::AlignUp(stringsAt + 2 * (names + nameLength + names) + 2, 8));
  Bytes b(dataAt + 8, 0);
  Table(b, 0, 0, 1);
  Entry(b, 0, 0, 10, SUBDIRECTORY | typeAt);
  Table(b, typeAt, names, 0);
  // Word i of the run is nameLength + i: name i is the run from word i,
  // nameLength + i characters long, its keys ascending as windres sorts them.
  for (uint32_t w = 0; w < 2 * names + nameLength + 1; w++) Put16(b, stringsAt + 2 * w, nameLength + w);
  for (uint32_t n = 0; n < names; n++) {
    uint32_t table = firstTable + n * (16 + 8);
    Entry(b, typeAt, n, NAMED | (stringsAt + 2 * n), SUBDIRECTORY | table);
    Table(b, table, 0, 1);
    Entry(b, table, 0, 0, entriesAt + 16 * n);
    Put32(b, entriesAt + 16 * n, rva + dataAt);
    Put32(b, entriesAt + 16 * n + 4, n == 0 ? 8 : 0);
  }
  return b;
}

Bytes OverlappingDataSection(uint32_t rva) {
  // root -> type 10 -> names 1 and 2 -> language 0 -> data that overlaps.
  Bytes b(0x200, 0x41);
  std::fill(b.begin(), b.begin() + 0x100, 0);
  Table(b, 0, 0, 1);
  Entry(b, 0, 0, 10, SUBDIRECTORY | 0x18);
  Table(b, 0x18, 0, 2);
  Entry(b, 0x18, 0, 1, SUBDIRECTORY | 0x38);
  Entry(b, 0x18, 1, 2, SUBDIRECTORY | 0x50);
  Table(b, 0x38, 0, 1);
  Entry(b, 0x38, 0, 0, 0x68);
  Table(b, 0x50, 0, 1);
  Entry(b, 0x50, 0, 0, 0x78);
  Put32(b, 0x68, rva + 0x100);
  Put32(b, 0x68 + 4, 0x80);
  Put32(b, 0x78, rva + 0x140);
  Put32(b, 0x78 + 4, 0x80);
  return b;
}

Bytes UnorderedTypesSection(uint32_t rva) {
  // root -> types 14 and 10, in that order -> name 1 -> language 0 -> data.
  Bytes b(0x200, 0x41);
  std::fill(b.begin(), b.begin() + 0x100, 0);
  Table(b, 0, 0, 2);
  Entry(b, 0, 0, 14, SUBDIRECTORY | 0x20);
  Entry(b, 0, 1, 10, SUBDIRECTORY | 0x38);
  Table(b, 0x20, 0, 1);
  Entry(b, 0x20, 0, 1, SUBDIRECTORY | 0x50);
  Table(b, 0x38, 0, 1);
  Entry(b, 0x38, 0, 1, SUBDIRECTORY | 0x68);
  Table(b, 0x50, 0, 1);
  Entry(b, 0x50, 0, 0, 0x80);
  Table(b, 0x68, 0, 1);
  Entry(b, 0x68, 0, 0, 0x90);
  Put32(b, 0x80, rva + 0x100);
  Put32(b, 0x80 + 4, 0x40);
  Put32(b, 0x90, rva + 0x140);
  Put32(b, 0x90 + 4, 0x40);
  return b;
}

}  // namespace small_stub

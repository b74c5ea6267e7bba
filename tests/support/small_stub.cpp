#include "small_stub.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "engine/payload_checksum_record.h"
#include "engine/payload_format.h"
#include "tools/pe/installer_stub.h"

namespace small_stub {

using rsrc::Key;

namespace {

struct SectionShape {
  std::string name;
  Bytes data;
  uint32_t characteristics;
};

// The resources of the installer, small.
struct Resources {
  std::vector<Bytes> data;
  rsrc::Tree tree;
};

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

}  // namespace

std::string Marker() {
  char m[MARKER_BUFFER];
  BuildMarker(m);
  return m;
}

// A program as ld lays one out, with what a stub holds.
Bytes MakeStub(const StubShape& shape) {
  std::vector<SectionShape> sections;
  Bytes code(0x180, 0x90);
  if (shape.markerInCode) std::memcpy(&code[0x40], Marker().data(), MARKER_LENGTH);
  sections.push_back({".text", code, 0x60000020});
  Bytes record(CHECKSUM_RECORD_SIZE, 0);
  std::memcpy(record.data(), PAYLOAD_CHECKSUM_TAG, CHECKSUM_TAG_LENGTH);
  sections.push_back({PAYLOAD_CHECKSUM_SECTION, record, 0x40000040});
  Resources resources = InstallerResources(shape);
  uint32_t rsrcRva = SECTION_ALIGNMENT * 3;
  sections.push_back({".rsrc", rsrc::LayOut(resources.tree, rsrcRva), 0xC0000040});
  // Two blocks: .text's page, with a padding entry, and .tovisum's.
  Bytes relocs = {0x00, 0x10, 0, 0, 12, 0, 0, 0, 0x10, 0x30, 0x00, 0x00,
                  0x00, 0x20, 0, 0, 12, 0, 0, 0, 0x08, 0x30, 0x00, 0x00};
  if (shape.relocationIntoResources) relocs[13] = 0x30;  // the second block's page: .rsrc
  sections.push_back({".reloc", relocs, 0x42000040});
  if (shape.sectionBehindRelocations) sections.push_back({".extra", Bytes(16, 1), 0x40000040});

  Bytes image(HEADERS, 0);
  image[0] = 'M';
  image[1] = 'Z';
  pe::Put32(&image[0x3C], PE_AT);
  std::memcpy(&image[PE_AT], "PE\0\0", 4);
  Put16(image, PE_AT + 4, pe::MACHINE_I386);
  Put16(image, PE_AT + 6, static_cast<uint32_t>(sections.size()));
  Put16(image, PE_AT + 20, OPTIONAL_SIZE);
  Put16(image, PE_AT + 22, 0x030E);
  Put16(image, OPTIONAL_AT, 0x10b);
  pe::Put32(&image[OPTIONAL_AT + 16], 0x1000);  // entry point
  pe::Put32(&image[OPTIONAL_AT + 32], SECTION_ALIGNMENT);
  pe::Put32(&image[OPTIONAL_AT + 36], FILE_ALIGNMENT);
  pe::Put32(&image[OPTIONAL_AT + 60], HEADERS);
  Put16(image, OPTIONAL_AT + 68, 2);  // GUI
  pe::Put32(&image[OPTIONAL_AT + 92], 16);
  uint32_t rva = SECTION_ALIGNMENT, initialized = 0;
  for (size_t i = 0; i < sections.size(); i++) {
    const SectionShape& s = sections[i];
    uint32_t raw = static_cast<uint32_t>(pe::AlignUp(s.data.size(), FILE_ALIGNMENT));
    size_t h = TABLE_AT + 40 * i;
    std::memcpy(&image[h], s.name.data(), s.name.size());
    pe::Put32(&image[h + 8], static_cast<uint32_t>(s.data.size()));
    pe::Put32(&image[h + 12], rva);
    pe::Put32(&image[h + 16], raw);
    pe::Put32(&image[h + 20], static_cast<uint32_t>(image.size()));
    pe::Put32(&image[h + 36], s.characteristics);
    if (s.characteristics & pe::SECTION_INITIALIZED_DATA) initialized += raw;
    if (s.name == ".rsrc") {
      pe::Put32(&image[OPTIONAL_AT + 96 + 8 * pe::DIRECTORY_RESOURCE], rva);
      pe::Put32(&image[OPTIONAL_AT + 96 + 8 * pe::DIRECTORY_RESOURCE + 4], static_cast<uint32_t>(s.data.size()));
    }
    if (s.name == ".reloc") {
      pe::Put32(&image[OPTIONAL_AT + 96 + 8 * pe::DIRECTORY_BASERELOC], rva);
      pe::Put32(&image[OPTIONAL_AT + 96 + 8 * pe::DIRECTORY_BASERELOC + 4], static_cast<uint32_t>(s.data.size()));
    }
    image.insert(image.end(), s.data.begin(), s.data.end());
    image.resize(image.size() + raw - s.data.size(), 0);
    rva += static_cast<uint32_t>(pe::AlignUp(s.data.size(), SECTION_ALIGNMENT));
  }
  pe::Put32(&image[OPTIONAL_AT + 8], initialized);
  pe::Put32(&image[OPTIONAL_AT + 56], rva);
  pe::Put32(&image[OPTIONAL_AT + 64], pe::ComputeChecksum(image.data(), image.size(), OPTIONAL_AT + 64));
  return image;
}

}  // namespace small_stub

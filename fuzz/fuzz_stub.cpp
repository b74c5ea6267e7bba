// The builder's reading of an installer stub on any file: tovipack build
// either refuses it with a sentence, or makes of it a program whose headers
// read back, with the payload where it says, a PE checksum that is the
// file's, the checksum record set, every resource of the stub kept with
// its bytes, and which it then refuses as a stub, since it carries a
// payload; the resource directory gives the laid-out size, a stub aligned
// below the page size keeps every section at its file offset, and the
// heap at its peak holds less than 3 x (stub + payload) + 64 MiB, whatever
// the stub's resource tree. Seeded with the real setup32-stub.exe and the
// test support's stubs, hostile shapes among them (scripts/fuzz.sh).
#include <sanitizer/allocator_interface.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/payload_checksum_record.h"
#include "engine/payload_format.h"
#include "fuzz_require.h"
#include "tools/pe/installer_stub.h"

namespace {

// A payload's shape: markers, one-byte members, CR LF.
std::vector<unsigned char> Payload() {
  char marker[MARKER_BUFFER];
  BuildMarker(marker);
  std::vector<unsigned char> p;
  for (int k = 0; k <= INSTALL_FILE_COUNT + 1; k++) {
    p.insert(p.end(), marker, marker + MARKER_LENGTH);
    if (k < INSTALL_FILE_COUNT) p.insert(p.end(), {1, 0, 0, 0, 0x40});
  }
  p.insert(p.end(), {'\r', '\n'});
  return p;
}

const uint32_t CHECKSUM = 0x89ABCDEF;

// What the heap holds now, and the most since it was last set, told by
// the sanitizer's allocator of every allocation, libFuzzer's own too.
size_t heapNow = 0, heapPeak = 0;

void OnAllocated(const volatile void*, size_t n) {
  heapNow += n;
  if (heapNow > heapPeak) heapPeak = heapNow;
}

void OnFreed(const volatile void* p) { heapNow -= __sanitizer_get_allocated_size(const_cast<const void*>(p)); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  __sanitizer_install_malloc_and_free_hooks(OnAllocated, OnFreed);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<unsigned char> payload = Payload();
  size_t heapBefore = heapNow;
  heapPeak = heapNow;
  StubFacts facts;
  if (!ReadStub(data, size, &facts).empty()) {
    REQUIRE(heapPeak - heapBefore < 3 * size + (64u << 20));
    return 0;
  }
  StampedInstaller out;
  REQUIRE(StampStub(data, facts, payload.data(), payload.size(), CHECKSUM, &out).empty());
  // As build holds them: the stub, the payload and the installer, each once or so.
  REQUIRE(heapPeak - heapBefore < 3 * (size + payload.size()) + (64u << 20));

  pe::Image image;
  REQUIRE(pe::ReadImage(out.bytes.data(), out.bytes.size(), &image).empty());
  REQUIRE(image.sections.size() == facts.image.sections.size());
  REQUIRE(out.payloadOffset + payload.size() <= out.bytes.size());
  REQUIRE(std::memcmp(out.bytes.data() + out.payloadOffset, payload.data(), payload.size()) == 0);
  REQUIRE(image.checksum == pe::ComputeChecksum(out.bytes.data(), out.bytes.size(), pe::ChecksumOffset(image)));
  const pe::Section& record = image.sections[facts.checksumSection];
  REQUIRE(pe::Get32(out.bytes.data() + record.rawOffset + CHECKSUM_FIELD_OFFSET) == CHECKSUM);

  for (size_t i = 0; i < facts.resourceSection; i++) {
    const pe::Section& s = facts.image.sections[i];
    for (uint32_t at = 0; at < s.rawSize; at++) {
      bool recordField = i == facts.checksumSection && at >= CHECKSUM_FIELD_OFFSET && at < CHECKSUM_RECORD_SIZE;
      REQUIRE(recordField || out.bytes[s.rawOffset + at] == data[s.rawOffset + at]);
    }
  }
  const pe::Section& r = image.sections[facts.resourceSection];
  REQUIRE(r.virtualAddress == facts.image.sections[facts.resourceSection].virtualAddress);
  REQUIRE(image.directories[pe::DIRECTORY_RESOURCE].rva == r.virtualAddress &&
          image.directories[pe::DIRECTORY_RESOURCE].size == r.virtualSize);
  if (image.sectionAlignment < 0x1000)
    for (const pe::Section& s : image.sections) REQUIRE(s.virtualAddress == s.rawOffset);
  rsrc::Tree tree;
  REQUIRE(rsrc::ReadTree(out.bytes.data() + r.rawOffset, r.rawSize, r.virtualAddress, r.virtualSize, &tree).empty());
  REQUIRE(rsrc::ResourceCount(tree) == rsrc::ResourceCount(facts.resources) + 1);
  for (const rsrc::Type& t : facts.resources.types)
    for (const rsrc::Name& n : t.names)
      for (const rsrc::Resource& before : n.languages) {
        const rsrc::Resource* after = rsrc::Find(tree, t.key, n.key, before.language);
        REQUIRE(after && after->size == before.size && std::memcmp(after->data, before.data, before.size) == 0);
      }
  const rsrc::Resource* carried = rsrc::Find(tree, rsrc::Key::Id(rsrc::TYPE_RCDATA),
                                             rsrc::Key::Name(PAYLOAD_RESOURCE_NAME), rsrc::Key::Id(0));
  REQUIRE(carried && carried->data == out.bytes.data() + out.payloadOffset && carried->size == payload.size());

  StubFacts again;
  REQUIRE(ReadStub(out.bytes.data(), out.bytes.size(), &again).find("already carries a payload") != std::string::npos);
  return 0;
}

// Any bytes as one member stream, decoded both ways: the builder's decoding
// from memory must do exactly what the installer's DecodeMember does on a
// stream of the same bytes: the same result, every byte written, the
// progress drawn, the bar erased, the decoder state left behind (bit
// buffer, tree, ring) and the bytes read against the bits counted, which
// decide whether the builder calls the member cut short. The bar's width
// varies with the input's size, and for one size in eight the target
// refuses every byte from half the declared length on. The decoder state
// carries over from input to input, as the ring's tail does from member to
// member.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "decoding_paths.h"
#include "fuzz_require.h"

namespace {

const uint32_t FILE_BAR_WIDTHS[4] = {0, 1, 100, 437};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string member(reinterpret_cast<const char*>(data), size);
  if (!BuilderTakesMember(member)) return 0;
  uint32_t length = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24;
  uint64_t limit = size % 8 == 7 ? length / 2 : UINT64_MAX;
  std::string difference = DecodingPathsDiffer(member, FILE_BAR_WIDTHS[size % 4], limit);
  if (!difference.empty()) std::fprintf(stderr, "the two paths differ in %s\n", difference.c_str());
  REQUIRE(difference.empty());
  return 0;
}

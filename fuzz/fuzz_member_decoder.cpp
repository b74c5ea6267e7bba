// Any bytes as one member stream. Beyond what the sanitizers catch, checks
// the decoder's contract: the result follows from the length checks alone,
// a refused member writes nothing and leaves the decoder state alone, an
// accepted one yields its declared length (a last copy may run past it by
// up to 59 bytes), progress is reported against that length, and the code
// tree keeps its invariants. For one size in eight the target takes only
// half the declared length: the decoder must stop at the first refused
// byte with a failure.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/member_decoder.h"
#include "fuzz_require.h"
#include "scripted_ui.h"

namespace {

// Counts what the decoder writes, without keeping it; refuses every byte
// past limit, as a full disk would.
struct Sink {
  uint64_t written;
  uint64_t limit;
  int refusals;
};

ssize_t CountWrite(void* cookie, const char*, size_t size) {
  Sink* sink = static_cast<Sink*>(cookie);
  if (sink->written + size > sink->limit) {
    sink->refusals++;
    return -1;
  }
  sink->written += size;
  return static_cast<ssize_t>(size);
}

// The invariants of the adaptive tree that every update and rebuild keeps.
void CheckCodeTree() {
  const DecoderState& d = decoder;
  REQUIRE(d.weight[NODE_COUNT] == 0xFFFF);
  REQUIRE(d.weight[ROOT_NODE] <= WEIGHT_LIMIT);
  bool seen[SYMBOL_COUNT] = {};
  for (int n = 0; n < NODE_COUNT; n++) {
    if (n + 1 < NODE_COUNT) REQUIRE(d.weight[n] <= d.weight[n + 1]);
    int c = d.child[n];
    if (c >= NODE_COUNT) {
      int symbol = c - NODE_COUNT;
      REQUIRE(symbol < SYMBOL_COUNT && !seen[symbol]);
      seen[symbol] = true;
      REQUIRE(d.parent[c] == n);
    } else {
      REQUIRE(c + 1 < n);
      REQUIRE(d.weight[n] == d.weight[c] + d.weight[c + 1]);
      REQUIRE(d.parent[c] == n && d.parent[c + 1] == n);
    }
  }
}

const uint32_t FILE_BAR_WIDTHS[4] = {0, 1, 100, 437};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // fmemopen wants a writable buffer; "rb" never writes to it.
  std::vector<char> bytes(data, data + size);
  char none = 0;
  FILE* source = fmemopen(size ? bytes.data() : &none, size, "rb");
  REQUIRE(source);
  Sink sink{0, UINT64_MAX, 0};
  FILE* target = fopencookie(&sink, "wb", cookie_io_functions_t{nullptr, CountWrite, nullptr, nullptr});
  REQUIRE(target);

  ResetUi();
  // The bar width only sets how often progress is drawn; vary it by size.
  Ui().fileBarWidth = FILE_BAR_WIDTHS[size % 4];

  // What the length checks alone decide.
  uint32_t length = 0;
  for (size_t i = 0; i < 4 && i < size; i++) length |= static_cast<uint32_t>(data[i]) << (8 * i);
  uint64_t coded = size >= 4 ? size - 4 : 0;
  bool accepted = size >= 4 && length != 0 && length <= coded * MAX_OUTPUT_PER_CODED_BYTE;
  const bool diskFull = size % 8 == 7;
  if (diskFull) {
    sink.limit = length / 2;
    setvbuf(target, nullptr, _IONBF, 0);  // every byte reaches the sink at once
  }

  static DecoderState before;
  before = decoder;
  int result = DecodeMember(source, target);
  std::fclose(target);  // flushes into the count
  std::fclose(source);
  const uint64_t written = sink.written;

  REQUIRE(result == 0 || result == 1);
  if (diskFull && accepted) {
    REQUIRE(result == 0);
    REQUIRE(written == sink.limit && sink.refusals == 1);
    REQUIRE(Ui().fileErases == 0);
    for (const auto& p : Ui().fileProgress) REQUIRE(p.first <= written);
    ResetUi();
    return 0;
  }
  REQUIRE(result == (accepted ? 1 : 0));
  if (!result) {
    REQUIRE(written == 0 && sink.refusals == 0);
    REQUIRE(std::memcmp(&before, &decoder, sizeof decoder) == 0);
    REQUIRE(Ui().fileProgress.empty() && Ui().fileErases == 0);
    ResetUi();
    return 0;
  }

  REQUIRE(written >= length);
  REQUIRE(written < static_cast<uint64_t>(length) + MAX_COPY);
  REQUIRE(written <= coded * MAX_OUTPUT_PER_CODED_BYTE + MAX_COPY - 1);
  uint32_t step = Ui().fileBarWidth ? length / Ui().fileBarWidth : length;
  if (step == 0) step = 1;
  uint32_t last = 0;
  for (const auto& p : Ui().fileProgress) {
    REQUIRE(p.second == length);
    REQUIRE(p.first > last && p.first <= written && p.first % step == 0);
    last = p.first;
  }
  REQUIRE(Ui().fileErases == 1);
  CheckCodeTree();
  ResetUi();  // frees this input's records, so no leak is suspected
  return 0;
}

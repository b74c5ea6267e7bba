// Any bytes as a list of codes, encoded into a member stream over the
// decoder's own adaptive tree; the decoder must give exactly what a plain
// reading of the codes over the ring gives. Catches what a stream of random bits
// cannot tell: wrong copy lengths, positions or bit order.
//
// Input: one byte of options (bit 7: repeat the list 40 times, enough
// codes for the tree to be rebuilt, when the output stays under 64 KiB;
// bits 0-6: how far short of the last code's end the declared length
// stops), then codes: a byte below 0x80 and the
// literal byte, or a byte from 0x80 (copy length 3 + (byte & 0x7F) % 58)
// and two bytes of position (12 bits).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/member_decoder.h"
#include "fuzz_require.h"
#include "member_stream_builder.h"
#include "scripted_ui.h"

namespace {

const int COPY_LENGTHS = MAX_COPY - COPY_THRESHOLD;  // 58
const int REPEATS = 40;
const size_t REPEATED_OUTPUT_LIMIT = 64 * 1024;

ssize_t AppendWrite(void* cookie, const char* data, size_t size) {
  static_cast<std::string*>(cookie)->append(data, size);
  return static_cast<ssize_t>(size);
}

std::vector<Code> ParseCodes(const uint8_t* data, size_t size) {
  std::vector<Code> codes;
  for (size_t i = 0; i < size;) {
    if (data[i] < 0x80) {
      if (i + 1 >= size) break;
      codes.push_back(Literal(data[i + 1]));
      i += 2;
    } else {
      if (i + 2 >= size) break;
      int length = COPY_THRESHOLD + 1 + (data[i] & 0x7F) % COPY_LENGTHS;
      codes.push_back(Copy(length, ((data[i + 1] << 8) | data[i + 2]) & (RING_SIZE - 1)));
      i += 3;
    }
  }
  return codes;
}

// The codes read plainly: a ring of spaces, apart from its last 60 bytes,
// which are whatever the previous member left there.
std::string Expand(const std::vector<Code>& codes, const unsigned char* tail) {
  unsigned char ring[RING_SIZE];
  std::memset(ring, ' ', RING_START);
  std::memcpy(ring + RING_START, tail, RING_SIZE - RING_START);
  std::string out;
  unsigned r = RING_START;
  for (const Code& c : codes) {
    if (c.symbol < 256) {
      out.push_back(static_cast<char>(c.symbol));
      ring[r] = static_cast<unsigned char>(c.symbol);
      r = (r + 1) % RING_SIZE;
      continue;
    }
    unsigned from = (r + RING_SIZE - c.position - 1) % RING_SIZE;
    for (int k = 0; k < c.symbol - 253; k++) {
      unsigned char b = ring[(from + k) % RING_SIZE];
      out.push_back(static_cast<char>(b));
      ring[r] = b;
      r = (r + 1) % RING_SIZE;
    }
  }
  return out;
}

// The encoder side, walking the decoder's own tree as the test support's
// builder does, but without an allocation per code: that builder is made
// for clarity, and here it would take most of the time.
struct BitWriter {
  std::string bytes;
  int used = 0;  // bits used in the last byte
  void Put(int bit) {
    if (used == 0) bytes.push_back(0);
    if (bit) bytes.back() = static_cast<char>(bytes.back() | (0x80 >> used));
    used = (used + 1) & 7;
  }
};

std::string Encode(uint32_t length, const std::vector<Code>& codes) {
  BitWriter out;
  for (int i = 0; i < 4; i++) out.bytes.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
  InitCodeTree();
  static int path[NODE_COUNT];  // leaf to root
  for (const Code& c : codes) {
    int depth = 0;
    for (int k = decoder.parent[c.symbol + NODE_COUNT]; k != ROOT_NODE;) {
      int p = decoder.parent[k];
      path[depth++] = decoder.child[p] == k ? 0 : 1;
      k = p;
    }
    while (depth > 0) out.Put(path[--depth]);
    UpdateCodeTree(c.symbol);
    if (c.symbol < 256) continue;
    int upper = c.position >> 6, index = 0;
    while (PositionUpperTable[index] != upper) index++;
    int bits = PositionLengthTable[index];
    for (int b = bits - 1; b >= 0; b--) out.Put((index >> (8 - bits + b)) & 1);
    for (int b = 5; b >= 0; b--) out.Put((c.position >> b) & 1);
  }
  return out.bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::vector<Code> codes = ParseCodes(data + 1, size - 1);
  if (codes.empty()) return 0;
  size_t bytes = 0;
  for (const Code& c : codes) bytes += c.symbol < 256 ? 1 : c.symbol - 253;
  // Repeated only while the output stays small: its time grows with it.
  if ((data[0] & 0x80) && bytes * REPEATS <= REPEATED_OUTPUT_LIMIT) {
    std::vector<Code> once = codes;
    for (int k = 1; k < REPEATS; k++) codes.insert(codes.end(), once.begin(), once.end());
  }

  unsigned char tail[RING_SIZE - RING_START];
  std::memcpy(tail, decoder.ring + RING_START, sizeof tail);
  const std::string expected = Expand(codes, tail);
  // Declare up to one byte short of the last code's end: that code still
  // runs to its end.
  int last = codes.back().symbol < 256 ? 1 : codes.back().symbol - 253;
  uint32_t length = static_cast<uint32_t>(expected.size()) - (data[0] & 0x7F) % last;

  std::string stream = Encode(length, codes);
  FILE* source = fmemopen(&stream[0], stream.size(), "rb");
  std::string out;
  FILE* target = fopencookie(&out, "wb", cookie_io_functions_t{nullptr, AppendWrite, nullptr, nullptr});
  REQUIRE(source && target);
  ResetUi();
  int result = DecodeMember(source, target);
  std::fclose(target);
  std::fclose(source);

  REQUIRE(result == 1);
  REQUIRE(out == expected);
  ResetUi();
  return 0;
}

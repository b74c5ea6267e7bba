#include "memory_decoder.h"

#include <cstring>

#include "member_decoding.h"

namespace {

// The bit source: up to 63 bits in a 64-bit word, the next one in bit 63,
// refilled before each code to at least 56, with one unaligned load where
// eight bytes are left and a byte at a time (zeros past the end) where they
// are not. A code takes at most 35 bits: its walk at most 21, as the tree
// is a Huffman tree of weights that sum to at most WEIGHT_LIMIT, with leaves
// of weight 1 or more, and a leaf at depth d needs a sum of at least the
// (d + 2)th Fibonacci number (the 24th is above 0x8000); then a position of
// at most 14. So no code runs out of bits, and none needs a test for it.
// Below the held bits the word may hold more of the data's bits, which the
// next refill puts in again.
struct MemoryBits {
  uint64_t word;
  unsigned held;               // bits of word that are the stream's next
  const unsigned char* data;   // the coded bytes
  uint64_t size;
  uint64_t next;               // bytes taken into word; beyond size, zeros
};

const unsigned REFILLED = 56;  // bits held once a code may begin

inline uint64_t LoadBigEndian(const unsigned char* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

inline void StartBits(MemoryBits& r) {
  r.word = 0;
  r.held = 0;
  r.next = 0;
}

inline void StartCode(MemoryBits& r) {
  if (r.next + 8 <= r.size) {
    r.word |= LoadBigEndian(r.data + r.next) >> r.held;
    r.next += (63 - r.held) >> 3;
    r.held |= REFILLED;
    return;
  }
  while (r.held <= REFILLED) {
    uint64_t c = r.next < r.size ? r.data[r.next] : 0;
    r.next++;
    r.word |= c << (REFILLED - r.held);
    r.held += 8;
  }
}

inline unsigned PeekTopBits(const MemoryBits& r) { return static_cast<unsigned>(r.word >> (64 - TOP_BITS)); }

inline void SkipBits(MemoryBits& r, unsigned n) {
  r.word <<= n;
  r.held -= n;
}

inline unsigned WalkBit(MemoryBits& r) {
  unsigned bit = static_cast<unsigned>(r.word >> 63);
  r.word <<= 1;
  r.held--;
  return bit;
}

inline void EndWalk(MemoryBits&) {}

inline unsigned TakeByte(MemoryBits& r) {
  unsigned byte = static_cast<unsigned>(r.word >> 56);
  r.word <<= 8;
  r.held -= 8;
  return byte;
}

inline unsigned TakeBits(MemoryBits& r, unsigned n) {
  unsigned value = static_cast<unsigned>(r.word >> (64 - n));
  r.word <<= n;
  r.held -= n;
  return value;
}

inline uint64_t BitsTaken(const MemoryBits& r) { return 8 * r.next - r.held; }

// The buffer as a stream's reader leaves it after the same bits: it reads a
// byte whenever 8 or fewer bits are left before a bit is taken, so after
// taken bits it has read (taken + 15) / 8 bytes and holds 8 to 15 bits, the
// next ones of the stream, all of them held here too (at least 21 are).
inline void StoreBits(const MemoryBits& r) {
  uint64_t taken = BitsTaken(r);
  unsigned count = static_cast<unsigned>(8 * ((taken + 15) / 8) - taken);
  decoder.bitBuffer = static_cast<uint16_t>((r.word >> 48) & (0xFFFFu << (16 - count)));
  decoder.bitCount = static_cast<uint16_t>(count);
}

}  // namespace

int DecodeCodedBytes(const unsigned char* coded, uint64_t size, uint32_t length, FILE* target,
                     uint64_t* bitsTaken) {
  MemoryBits r = {0, 0, coded, size, 0};
  int result = DecodeCodes(r, target, length);
  *bitsTaken = BitsTaken(r);
  return result;
}

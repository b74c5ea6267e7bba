#include "payload/memory_decoder.h"

#include <cstring>
#include <memory>
#include <new>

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

// The target: the decoded bytes are the ring. A window holds the last
// RING_SIZE bytes in front of the block being decoded, so a copy reads its
// bytes behind where it writes, WIDE at a time where they lie WIDE or more
// back; it may write up to WIDE_COPY bytes from where it begins, past its
// end, which later bytes overwrite. A code begins at last at the latest, so
// nothing is written past the block. The block is handed to take whenever
// the next code might not fit, and the history moved in front of it again.
const size_t BLOCK = 1 << 20;  // bytes handed over at a time, but the last
const size_t WIDE = 16;        // bytes a copy moves at a time
const size_t WIDE_COPY = (MAX_COPY + WIDE - 1) / WIDE * WIDE;  // most a code writes
static_assert(WIDE_COPY >= MAX_COPY && WIDE_COPY < BLOCK, "a block holds the widest code");

struct WindowTarget {
  unsigned char* at;     // the next byte
  unsigned char* begin;  // the block: RING_SIZE bytes of history in front
  unsigned char* last;   // where a code may still begin
  uint64_t handed;       // bytes taken
  const DecodedBytes* take;
};

// The ring as decoder.ring holds it, its next write at RING_START, laid out
// in order in front of the block.
inline void StartTarget(WindowTarget& t) {
  unsigned char* history = t.begin - RING_SIZE;
  std::memcpy(history, decoder.ring + RING_START, RING_SIZE - RING_START);
  std::memcpy(history + (RING_SIZE - RING_START), decoder.ring, RING_START);
  t.at = t.begin;
}

inline bool HandOver(WindowTarget& t) {
  size_t size = static_cast<size_t>(t.at - t.begin);
  if (size == 0) return true;
  if (!(*t.take)(t.begin, size)) return false;
  t.handed += size;
  std::memmove(t.begin - RING_SIZE, t.at - RING_SIZE, RING_SIZE);
  t.at = t.begin;
  return true;
}

inline bool StartOutput(WindowTarget& t) { return t.at <= t.last || HandOver(t); }

inline bool PutLiteral(WindowTarget& t, unsigned char c) {
  *t.at++ = c;
  return true;
}

inline bool PutCopy(WindowTarget& t, unsigned position, unsigned n) {
  unsigned char* to = t.at;
  const unsigned char* from = to - position - 1;
  t.at = to + n;
  if (position + 1 >= WIDE) {
    // Each move reads only bytes written before it.
    for (unsigned k = 0; k < n; k += WIDE) std::memcpy(to + k, from + k, WIDE);
  } else if (position == 0) {
    std::memset(to, *from, WIDE_COPY);  // a run of one byte
  } else {
    for (unsigned k = 0; k < n; k++) to[k] = from[k];
  }
  return true;
}

// The last RING_SIZE bytes back into decoder.ring, where the installer's
// ring would hold them after the same bytes.
void LeaveRing(const WindowTarget& t) {
  uint64_t written = t.handed + static_cast<uint64_t>(t.at - t.begin);
  unsigned next = static_cast<unsigned>((RING_START + written) & (RING_SIZE - 1));
  std::memcpy(decoder.ring + next, t.at - RING_SIZE, RING_SIZE - next);
  std::memcpy(decoder.ring, t.at - next, next);
}

}  // namespace

int DecodeCodedBytes(const unsigned char* coded, uint64_t size, uint32_t length, const DecodedBytes& take,
                     uint64_t* bitsTaken) {
  *bitsTaken = 0;
  std::unique_ptr<unsigned char[]> window(new (std::nothrow) unsigned char[RING_SIZE + BLOCK]);
  if (!window) return -1;
  MemoryBits r = {0, 0, coded, size, 0};
  unsigned char* begin = window.get() + RING_SIZE;
  WindowTarget out = {begin, begin, begin + BLOCK - WIDE_COPY, 0, &take};
  int result = DecodeCodes(r, out, length);
  *bitsTaken = BitsTaken(r);
  LeaveRing(out);
  if (result == 1 && !HandOver(out)) result = 0;
  return result;
}

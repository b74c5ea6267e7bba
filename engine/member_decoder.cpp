#include "member_decoder.h"

#include <cstring>

#include "byte_stream.h"
#include "code_tree.h"
#include "member_decoding.h"
#include "payload_format.h"
#include "ui_seam.h"

DecoderState decoder;
CodeTreeTop codeTreeTop;

namespace {

// The bit buffer as the hot loop keeps it, in a register: bitBuffer's
// valid bits at the top of a 32-bit word, the next one in bit 31, followed
// by a single 1, the stop bit, and zeros. The count of valid bits is then
// 31 minus the stop bit's place, and "8 or fewer bits left" is one test:
// nothing below bit 23 is set. The refill rule is the stored one, a byte
// whenever 8 or fewer bits are left before a bit is taken, so the bits, the
// bytes read and the state written back are exactly those of NextBit and
// NextByte.
struct BitReader {
  uint32_t word;
  FILE* source;
};

const uint32_t REFILL_MASK = 0x007FFFFFu;  // all clear: 8 or fewer bits left

inline unsigned ValidBits(uint32_t word) { return 31u - static_cast<unsigned>(__builtin_ctz(word)); }

inline BitReader LoadBits(FILE* source) {
  uint32_t word = (static_cast<uint32_t>(decoder.bitBuffer) << 16) | (0x80000000u >> decoder.bitCount);
  return BitReader{word, source};
}

inline uint32_t StopBit(uint32_t word) { return word & (0u - word); }

inline void StoreBits(const BitReader& r) {
  decoder.bitBuffer = static_cast<uint16_t>((r.word ^ StopBit(r.word)) >> 16);
  decoder.bitCount = static_cast<uint16_t>(ValidBits(r.word));
}

// One byte behind the valid bits, the stop bit moved behind it; past the
// end of the data the missing bytes count as zero bits.
inline void RefillByte(BitReader& r) {
  int c = StreamGetByte(r.source);
  if (c < 0) c = 0;
  uint32_t stop = StopBit(r.word);
  r.word = (r.word ^ stop) | (static_cast<uint32_t>(c) * (stop >> 7)) | (stop >> 8);
}

// "While 8 or fewer bits are left": from an empty buffer that is two bytes.
inline unsigned TakeBit(BitReader& r) {
  while ((r.word & REFILL_MASK) == 0) RefillByte(r);
  unsigned bit = r.word >> 31;
  r.word <<= 1;
  return bit;
}

inline unsigned TakeByte(BitReader& r) {
  while ((r.word & REFILL_MASK) == 0) RefillByte(r);
  unsigned byte = r.word >> 24;
  r.word <<= 8;
  return byte;
}

// n bits (1 to 6) in one go. Taking them one by one would refill whenever
// 8 or fewer bits were left; that reads the same bytes as holding n + 8
// bits before the first, and leaves the same bits behind.
inline unsigned TakeBits(BitReader& r, unsigned n) {
  while (ValidBits(r.word) < n + 8) RefillByte(r);
  unsigned value = r.word >> (32 - n);
  r.word <<= n;
  return value;
}

// The stream as the bit source of DecodeMember's codes (member_decoding.h).
// A walk (WalkFromTop) needs at least TOP_BITS bits held and leaves at
// least 8, as every code does. Its bits are taken from what is held,
// reading a byte only when nothing is left, and then the buffer is topped
// up to 8 bits or more. The stated rule, a byte whenever 8 or fewer bits
// are left before a bit is taken, reads for a run of single bits exactly
// the bytes that keep 8 or more once the run is over, so both read the same
// bytes, in the same order, and leave the same buffer; nothing can look at
// the stream in the middle of a walk. The walk saves a branch on nearly
// every bit.
inline void StartBits(BitReader& r) {
  r = LoadBits(r.source);
  // What the first bit taken reads: the walk wants bits held before it.
  while ((r.word & REFILL_MASK) == 0) RefillByte(r);
}

inline void StartCode(BitReader&) {}

inline unsigned PeekTopBits(const BitReader& r) { return r.word >> (32 - TOP_BITS); }

inline void SkipBits(BitReader& r, unsigned n) { r.word <<= n; }

inline unsigned WalkBit(BitReader& r) {
  if ((r.word & 0x7FFFFFFFu) == 0) RefillByte(r);  // nothing held
  unsigned bit = r.word >> 31;
  r.word <<= 1;
  return bit;
}

inline void EndWalk(BitReader& r) {
  while ((r.word & 0x00FFFFFFu) == 0) RefillByte(r);  // fewer than 8 held
}

// The target stream of DecodeMember's codes, a byte at a time, and the
// ring in the decoder's state.
struct StreamTarget {
  FILE* stream;
  unsigned at;  // the ring's next write
};

inline void StartTarget(StreamTarget& t) { t.at = RING_START; }

inline bool StartOutput(StreamTarget&) { return true; }

inline bool PutLiteral(StreamTarget& t, unsigned char c) {
  if (StreamPutByte(c, t.stream) == EOF) return false;
  decoder.ring[t.at] = c;
  t.at = (t.at + 1) & (RING_SIZE - 1);
  return true;
}

inline bool PutCopy(StreamTarget& t, unsigned position, unsigned n) {
  unsigned char* ring = decoder.ring;
  unsigned at = t.at;
  unsigned from = (at - position - 1) & (RING_SIZE - 1);
  for (unsigned k = 0; k < n; k++) {
    unsigned char c = ring[(from + k) & (RING_SIZE - 1)];
    if (StreamPutByte(c, t.stream) == EOF) {
      t.at = at;
      return false;
    }
    ring[at] = c;
    at = (at + 1) & (RING_SIZE - 1);
  }
  t.at = at;
  return true;
}

// The walk from the root to a leaf; *leaf is the leaf's node.
// Each step is one load: the bit picks the array's base (child or child + 1)
// apart from the chain, so n goes straight into the next address.
inline int WalkToSymbol(BitReader& r, unsigned* leaf) {
  const uint16_t* const base[2] = {decoder.child, decoder.child + 1};
  unsigned n = decoder.child[ROOT_NODE];
  unsigned from, bit;
  do {
    from = n;
    bit = TakeBit(r);
    n = base[bit][n];
  } while (n < NODE_COUNT);
  *leaf = from + bit;
  return static_cast<int>(n - NODE_COUNT);
}

void MarkTop(unsigned node) {
  codeTreeTop.inTop[node] = 1;
  codeTreeTop.marked[codeTreeTop.markedCount++] = static_cast<uint16_t>(node);
}

// Fills the entries of the codes that begin with prefix, depth bits long,
// whose walk has come to node.
void FillTop(unsigned node, unsigned depth, unsigned prefix) {
  MarkTop(node);
  for (unsigned bit = 0; bit < 2; bit++) {
    unsigned next = decoder.child[node] + bit;
    unsigned code = prefix << 1 | bit;
    if (depth + 1 < TOP_BITS && decoder.child[next] < NODE_COUNT) {
      FillTop(next, depth + 1, code);
      continue;
    }
    // The table's depth, or a leaf above it: every code this begins gives it.
    if (depth + 1 < TOP_BITS) MarkTop(next);
    unsigned spread = TOP_BITS - depth - 1;
    for (unsigned k = 0; k < 1u << spread; k++)
      codeTreeTop.entry[code << spread | k] = static_cast<uint16_t>(next | (depth + 1) << TOP_SHIFT);
  }
}

// The end of the run of weight w that begins at n + 1: the highest index
// whose weight is still w. Weights never decrease with the index, so the
// run is counted a few places at a time without a branch per place. On a
// 64-bit little-endian machine a word holds four weights: the run ends at
// the first lane that differs from w. Elsewhere seven places are compared
// and counted at once (most runs end there). The sentinel, heavier than any
// node, ends every run.
inline unsigned RunEnd(const uint16_t* weight, unsigned n, unsigned w) {
  unsigned l = n + 1;
#if UINTPTR_MAX > 0xFFFFFFFFu && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  const uint64_t lanes = 0x0001000100010001ull * w;
  while (l + 4 <= NODE_COUNT) {
    uint64_t next;
    std::memcpy(&next, weight + l + 1, sizeof next);
    next ^= lanes;  // the place behind l is the low lane
    if (next) return l + (static_cast<unsigned>(__builtin_ctzll(next)) >> 4);
    l += 4;
  }
#else
  if (l + 7 <= NODE_COUNT) {
    const uint16_t* p = weight + l;
    unsigned same = (p[1] == w) + (p[2] == w) + (p[3] == w) + (p[4] == w) + (p[5] == w) +
                    (p[6] == w) + (p[7] == w);
    l += same;
    if (same < 7) return l;
  }
#endif
  while (weight[l + 1] == w) l++;
  return l;
}

}  // namespace

// The tree's procedures (code_tree.h) live here, beside the state they change.

// Kept out of the counting loop, which stays small.
__attribute__((noinline)) unsigned ExchangeNodes(unsigned n, unsigned w) {
  uint16_t* weight = decoder.weight;
  uint16_t* child = decoder.child;
  uint16_t* parent = decoder.parent;
  unsigned l = RunEnd(weight, n, w);
  weight[l] = static_cast<uint16_t>(w + 1);
  unsigned i = child[n];
  unsigned j = child[l];
  child[l] = static_cast<uint16_t>(i);
  child[n] = static_cast<uint16_t>(j);
  // An internal node's children are two entries, a leaf's marker one: the
  // marker's entry is written twice, which spares a branch that the
  // processor could not foresee.
  parent[i] = static_cast<uint16_t>(l);
  parent[i + (i < NODE_COUNT)] = static_cast<uint16_t>(l);
  parent[j] = static_cast<uint16_t>(n);
  parent[j + (j < NODE_COUNT)] = static_cast<uint16_t>(n);
  return l;
}

void MakeTop() {
  for (unsigned i = 0; i < codeTreeTop.markedCount; i++) codeTreeTop.inTop[codeTreeTop.marked[i]] = 0;
  codeTreeTop.markedCount = 0;
  FillTop(ROOT_NODE, 0, 0);
}

namespace {

// UpdateCodeTree for the symbol whose leaf the walk ended on.
inline void CountSymbol(int symbol, unsigned leaf) {
  if (decoder.weight[ROOT_NODE] == WEIGHT_LIMIT) {
    RebuildCodeTree();
    leaf = decoder.parent[symbol + NODE_COUNT];
  }
  CountFrom<false>(leaf);
}

// Bytes of source left behind the current position, or -1 when the stream
// cannot tell.
long RemainingBytes(FILE* source) {
  long here = std::ftell(source);
  if (here < 0 || std::fseek(source, 0, SEEK_END) != 0) return -1;
  long end = std::ftell(source);
  if (std::fseek(source, here, SEEK_SET) != 0 || end < here) return -1;
  return end - here;
}

// Reads and checks the length field. 0 when the member must be refused.
uint32_t ReadMemberLength(FILE* source) {
  uint32_t length = 0;
  for (int i = 0; i < MEMBER_LENGTH_BYTES; i++) {
    int c = getc(source);
    if (c < 0) return 0;  // the length itself is cut short
    length |= static_cast<uint32_t>(c) << (8 * i);
  }
  if (std::ferror(source) || length == 0) return 0;
  // A damaged length must not fill the disk: refuse what the coded bytes
  // could never produce.
  long coded = RemainingBytes(source);
  if (coded < 0 ||
      static_cast<uint64_t>(length) > static_cast<uint64_t>(coded) * MAX_OUTPUT_PER_CODED_BYTE)
    return 0;
  return length;
}

}  // namespace

int NextBit(FILE* source) {
  BitReader r = LoadBits(source);
  unsigned bit = TakeBit(r);
  StoreBits(r);
  return static_cast<int>(bit);
}

int NextByte(FILE* source) {
  BitReader r = LoadBits(source);
  unsigned byte = TakeByte(r);
  StoreBits(r);
  return static_cast<int>(byte);
}

void InitCodeTree() {
  decoder.bitBuffer = 0;
  decoder.bitCount = 0;
  for (int s = 0; s < SYMBOL_COUNT; s++) {
    decoder.weight[s] = 1;
    decoder.child[s] = static_cast<uint16_t>(s + NODE_COUNT);
    decoder.parent[s + NODE_COUNT] = static_cast<uint16_t>(s);
  }
  for (int i = 0, j = SYMBOL_COUNT; j < NODE_COUNT; i += 2, j++) {
    decoder.weight[j] = static_cast<uint16_t>(decoder.weight[i] + decoder.weight[i + 1]);
    decoder.child[j] = static_cast<uint16_t>(i);
    decoder.parent[i] = decoder.parent[i + 1] = static_cast<uint16_t>(j);
  }
  decoder.weight[NODE_COUNT] = 0xFFFF;
  decoder.parent[ROOT_NODE] = 0;
}

void RebuildCodeTree() {
  uint16_t* weight = decoder.weight;
  uint16_t* child = decoder.child;
  // Leaves to the front, weights halved (rounding up, so none becomes 0).
  int j = 0;
  for (int m = 0; m < NODE_COUNT; m++) {
    if (child[m] >= NODE_COUNT) {
      weight[j] = static_cast<uint16_t>((weight[m] + 1) / 2);
      child[j] = child[m];
      j++;
    }
  }
  // Internal nodes, each placed behind every node of equal weight. The
  // nodes placed so far are in order of weight, so the place is found by
  // halving: the first node heavier than f.
  for (int i = 0, n = SYMBOL_COUNT; n < NODE_COUNT; i += 2, n++) {
    unsigned f = static_cast<unsigned>(weight[i]) + weight[i + 1];
    int k = i + 2;  // weight[i + 1] < f
    for (int count = n - k; count > 0;) {
      int half = count / 2;
      bool lighter = weight[k + half] <= f;
      k = lighter ? k + half + 1 : k;
      count = lighter ? count - half - 1 : half;
    }
    size_t moved = static_cast<size_t>(n - k) * sizeof(uint16_t);
    std::memmove(&weight[k + 1], &weight[k], moved);
    std::memmove(&child[k + 1], &child[k], moved);
    weight[k] = static_cast<uint16_t>(f);
    child[k] = static_cast<uint16_t>(i);
  }
  for (int i = 0; i < NODE_COUNT; i++) {
    int k = child[i];
    decoder.parent[k] = static_cast<uint16_t>(i);
    if (k < NODE_COUNT) decoder.parent[k + 1] = static_cast<uint16_t>(i);
  }
}

void UpdateCodeTree(int symbol) { CountSymbol(symbol, decoder.parent[symbol + NODE_COUNT]); }

int DecodeSymbol(FILE* source) {
  BitReader r = LoadBits(source);
  unsigned leaf;
  int symbol = WalkToSymbol(r, &leaf);
  StoreBits(r);
  CountSymbol(symbol, leaf);
  return symbol;
}

int DecodeCopyPosition(FILE* source) {
  BitReader r = LoadBits(source);
  int position = ReadCopyPosition(r);
  StoreBits(r);
  return position;
}

int DecodeMember(FILE* source, FILE* target) {
  uint32_t length = ReadMemberLength(source);
  if (length == 0) return 0;
  BitReader r = {0, source};  // loaded once the tree is made
  StreamTarget out = {target, RING_START};
  return DecodeCodes(r, out, length);
}

#include "member_decoder.h"

#include <cstring>

#include "byte_stream.h"
#include "ui_seam.h"

DecoderState decoder;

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

inline int ReadCopyPosition(BitReader& r) {
  unsigned b = TakeByte(r);
  unsigned upper = PositionUpperTable[b];
  unsigned more = PositionLengthTable[b] - 2u;
  b = (b << more) | TakeBits(r, more);
  return static_cast<int>(upper * 64 + (b & 63));
}

// The top of the tree as a table, for DecodeMember: the next TOP_BITS bits
// of a code, looked up at once, give the node the walk has reached after
// them, or the leaf it ended on, and how many bits that took. The nodes
// whose child entries the table was made from are marked in inTop; an
// exchange of one of them, or a rebuild, makes the table again. Near the
// root the weights differ most, so that is rare (a few codes in a
// thousand), and a walk has five fewer branches and chained loads. A
// deeper table is made again so often that it costs more than it saves.
const unsigned TOP_BITS = 5;
const unsigned TOP_SHIFT = 10;  // entry: node | bits taken << TOP_SHIFT
struct TopOfTree {
  uint16_t entry[1u << TOP_BITS];
  unsigned char inTop[NODE_COUNT];
  uint16_t marked[1u << TOP_BITS];  // the nodes set in inTop
  unsigned markedCount;
};
TopOfTree top;

void MarkTop(unsigned node) {
  top.inTop[node] = 1;
  top.marked[top.markedCount++] = static_cast<uint16_t>(node);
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
      top.entry[code << spread | k] = static_cast<uint16_t>(next | (depth + 1) << TOP_SHIFT);
  }
}

void MakeTop() {
  for (unsigned i = 0; i < top.markedCount; i++) top.inTop[top.marked[i]] = 0;
  top.markedCount = 0;
  FillTop(ROOT_NODE, 0, 0);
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

// Node n, of weight w, is to be counted but the next node weighs w too: n
// changes places with the highest node of that weight, l, which then takes
// the count (n keeps weight w, as l had). Returns l. Kept out of the
// counting loop, which stays small.
__attribute__((noinline)) unsigned Exchange(unsigned n, unsigned w) {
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

// Counts the symbol at leaf node n and its ancestors, exchanging nodes to
// keep the weights in order. The root, whose weight only grows, ends it.
// With TRACK, returns whether an exchanged node was one the top table
// was made from.
template <bool TRACK>
inline unsigned CountFrom(unsigned n) {
  uint16_t* weight = decoder.weight;
  const uint16_t* parent = decoder.parent;
  unsigned touched = 0;
  do {
    unsigned w = weight[n];
    if (w == weight[n + 1]) {
      unsigned l = Exchange(n, w);
      if (TRACK) touched |= top.inTop[n] | top.inTop[l];
      n = l;
    } else {
      weight[n] = static_cast<uint16_t>(w + 1);
    }
    n = parent[n];
  } while (n != ROOT_NODE);
  ++weight[ROOT_NODE];
  return touched;
}

// UpdateCodeTree for the symbol whose leaf the walk ended on.
inline void CountSymbol(int symbol, unsigned leaf) {
  if (decoder.weight[ROOT_NODE] == WEIGHT_LIMIT) {
    RebuildCodeTree();
    leaf = decoder.parent[symbol + NODE_COUNT];
  }
  CountFrom<false>(leaf);
}

// The same in DecodeMember, keeping the top table right.
inline void CountDecoded(int symbol, unsigned leaf) {
  if (decoder.weight[ROOT_NODE] == WEIGHT_LIMIT) {
    RebuildCodeTree();
    MakeTop();
    leaf = decoder.parent[symbol + NODE_COUNT];
  }
  if (CountFrom<true>(leaf)) MakeTop();
}

// The walk of DecodeMember: the top table, then a bit at a time. It needs
// at least TOP_BITS bits held and leaves at least 8, as every code does.
// The bits of a walk are taken from what is held, reading a byte only when
// nothing is left, and then the buffer is topped up to 8 bits or more. The
// stated rule, a byte whenever 8 or fewer bits are left before a bit is
// taken, reads for a run of single bits exactly the bytes that keep 8 or
// more once the run is over, so both read the same bytes, in the same
// order, and leave the same buffer; nothing can look at the stream in the
// middle of a walk. The walk saves a branch on nearly every bit.
inline int WalkFromTop(BitReader& r, unsigned* leaf) {
  unsigned e = top.entry[r.word >> (32 - TOP_BITS)];
  r.word <<= e >> TOP_SHIFT;
  const uint16_t* const base[2] = {decoder.child, decoder.child + 1};
  unsigned node = e & ((1u << TOP_SHIFT) - 1);
  unsigned n = decoder.child[node];
  while (n < NODE_COUNT) {
    if ((r.word & 0x7FFFFFFFu) == 0) RefillByte(r);  // nothing held
    unsigned bit = r.word >> 31;
    r.word <<= 1;
    node = n + bit;
    n = base[bit][n];
  }
  while ((r.word & 0x00FFFFFFu) == 0) RefillByte(r);  // fewer than 8 held
  *leaf = node;
  return static_cast<int>(n - NODE_COUNT);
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
  for (int i = 0; i < 4; i++) {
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
  // Internal nodes, each placed behind every node of equal weight.
  for (int i = 0, n = SYMBOL_COUNT; n < NODE_COUNT; i += 2, n++) {
    unsigned f = static_cast<unsigned>(weight[i]) + weight[i + 1];
    int k = n - 1;
    while (f < weight[k]) k--;
    k++;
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

// The loop keeps the bit buffer, the ring index and the counts in locals
// and stores the bit buffer back whenever it returns.
int DecodeMember(FILE* source, FILE* target) {
  uint32_t length = ReadMemberLength(source);
  if (length == 0) return 0;

  InitCodeTree();
  std::memset(decoder.ring, ' ', RING_START);

  uint32_t width = UiFileBarWidth();
  uint32_t step = width ? length / width : length;
  if (step == 0) step = 1;
  // count % step, kept up to date without a division per code; a code adds
  // at most MAX_COPY bytes, so one subtraction does when step is larger.
  const bool smallStep = step <= MAX_COPY;
  uint32_t sinceStep = 0;

  unsigned char* ring = decoder.ring;
  BitReader r = LoadBits(source);
  // What the first bit taken reads: the walk wants bits held before it.
  while ((r.word & REFILL_MASK) == 0) RefillByte(r);
  MakeTop();
  unsigned at = RING_START;
  uint32_t count = 0;
  while (count < length) {
    unsigned leaf;
    int s = WalkFromTop(r, &leaf);
    CountDecoded(s, leaf);
    uint32_t produced;
    if (s < 256) {
      if (StreamPutByte(s, target) == EOF) {
        StoreBits(r);
        return 0;
      }
      ring[at] = static_cast<unsigned char>(s);
      at = (at + 1) & (RING_SIZE - 1);
      produced = 1;
    } else {
      unsigned from = (at - ReadCopyPosition(r) - 1) & (RING_SIZE - 1);
      produced = static_cast<uint32_t>(s - (255 - COPY_THRESHOLD));
      for (uint32_t k = 0; k < produced; k++) {
        unsigned char c = ring[(from + k) & (RING_SIZE - 1)];
        if (StreamPutByte(c, target) == EOF) {
          StoreBits(r);
          return 0;
        }
        ring[at] = c;
        at = (at + 1) & (RING_SIZE - 1);
      }
    }
    count += produced;
    bool onStep;
    if (smallStep) {
      onStep = count % step == 0;
    } else {
      sinceStep += produced;
      if (sinceStep >= step) sinceStep -= step;
      onStep = sinceStep == 0;
    }
    if (onStep) UiPaintFileProgress(count, length);
  }
  StoreBits(r);
  UiEraseFileBar();
  return 1;
}

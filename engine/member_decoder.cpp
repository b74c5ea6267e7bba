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

inline unsigned TakeBit(BitReader& r) {
  if ((r.word & REFILL_MASK) == 0) RefillByte(r);
  unsigned bit = r.word >> 31;
  r.word <<= 1;
  return bit;
}

inline unsigned TakeByte(BitReader& r) {
  if ((r.word & REFILL_MASK) == 0) RefillByte(r);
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
inline int WalkToSymbol(BitReader& r, unsigned* leaf) {
  const uint16_t* child = decoder.child;
  unsigned n = child[ROOT_NODE];
  unsigned node;
  do {
    node = n + TakeBit(r);
    n = child[node];
  } while (n < NODE_COUNT);
  *leaf = node;
  return static_cast<int>(n - NODE_COUNT);
}

inline int ReadCopyPosition(BitReader& r) {
  unsigned b = TakeByte(r);
  unsigned upper = PositionUpperTable[b];
  unsigned more = PositionLengthTable[b] - 2u;
  b = (b << more) | TakeBits(r, more);
  return static_cast<int>(upper * 64 + (b & 63));
}

// Counts the symbol at leaf node n and its ancestors, exchanging nodes to
// keep the weights in order. The root, whose weight only grows, ends it.
inline void CountFrom(unsigned n) {
  uint16_t* weight = decoder.weight;
  uint16_t* child = decoder.child;
  uint16_t* parent = decoder.parent;
  do {
    unsigned k = ++weight[n];
    if (k > weight[n + 1]) {
      // Swap with the highest node still lighter than k; the sentinel stops it.
      unsigned l = n + 1;
      while (weight[l + 1] < k) l++;
      weight[n] = weight[l];
      weight[l] = static_cast<uint16_t>(k);
      unsigned i = child[n];
      parent[i] = static_cast<uint16_t>(l);
      if (i < NODE_COUNT) parent[i + 1] = static_cast<uint16_t>(l);
      unsigned j = child[l];
      child[l] = static_cast<uint16_t>(i);
      parent[j] = static_cast<uint16_t>(n);
      if (j < NODE_COUNT) parent[j + 1] = static_cast<uint16_t>(n);
      child[n] = static_cast<uint16_t>(j);
      n = l;
    }
    n = parent[n];
  } while (n != ROOT_NODE);
  ++weight[ROOT_NODE];
}

// UpdateCodeTree for the symbol whose leaf the walk ended on.
inline void CountSymbol(int symbol, unsigned leaf) {
  if (decoder.weight[ROOT_NODE] == WEIGHT_LIMIT) {
    RebuildCodeTree();
    leaf = decoder.parent[symbol + NODE_COUNT];
  }
  CountFrom(leaf);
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
  unsigned at = RING_START;
  uint32_t count = 0;
  while (count < length) {
    unsigned leaf;
    int s = WalkToSymbol(r, &leaf);
    CountSymbol(s, leaf);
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

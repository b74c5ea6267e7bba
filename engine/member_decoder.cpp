#include "member_decoder.h"

#include <cstring>

#include "ui_seam.h"

DecoderState decoder;

namespace {

// Keeps at least nine bits in the buffer; past the end of the data the
// missing bytes count as zero bits.
inline void RefillBits(FILE* source) {
  while (decoder.bitCount <= 8) {
    int c = getc(source);
    if (c < 0) c = 0;
    decoder.bitBuffer = static_cast<uint16_t>(decoder.bitBuffer | (c << (8 - decoder.bitCount)));
    decoder.bitCount = static_cast<uint16_t>(decoder.bitCount + 8);
  }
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

}  // namespace

int NextBit(FILE* source) {
  RefillBits(source);
  int bit = decoder.bitBuffer >> 15;
  decoder.bitBuffer = static_cast<uint16_t>(decoder.bitBuffer << 1);
  decoder.bitCount--;
  return bit;
}

int NextByte(FILE* source) {
  RefillBits(source);
  int byte = decoder.bitBuffer >> 8;
  decoder.bitBuffer = static_cast<uint16_t>(decoder.bitBuffer << 8);
  decoder.bitCount = static_cast<uint16_t>(decoder.bitCount - 8);
  return byte;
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

void UpdateCodeTree(int symbol) {
  uint16_t* weight = decoder.weight;
  uint16_t* child = decoder.child;
  uint16_t* parent = decoder.parent;
  if (weight[ROOT_NODE] == WEIGHT_LIMIT) RebuildCodeTree();
  int n = parent[symbol + NODE_COUNT];
  do {
    unsigned k = ++weight[n];
    if (k > weight[n + 1]) {
      // Swap with the highest node still lighter than k; the sentinel stops it.
      int l = n + 1;
      while (weight[l + 1] < k) l++;
      weight[n] = weight[l];
      weight[l] = static_cast<uint16_t>(k);
      int i = child[n];
      parent[i] = static_cast<uint16_t>(l);
      if (i < NODE_COUNT) parent[i + 1] = static_cast<uint16_t>(l);
      int j = child[l];
      child[l] = static_cast<uint16_t>(i);
      parent[j] = static_cast<uint16_t>(n);
      if (j < NODE_COUNT) parent[j + 1] = static_cast<uint16_t>(n);
      child[n] = static_cast<uint16_t>(j);
      n = l;
    }
    n = parent[n];
  } while (n != 0);
}

int DecodeSymbol(FILE* source) {
  int n = decoder.child[ROOT_NODE];
  while (n < NODE_COUNT) n = decoder.child[n + NextBit(source)];
  int symbol = n - NODE_COUNT;
  UpdateCodeTree(symbol);
  return symbol;
}

int DecodeCopyPosition(FILE* source) {
  int b = NextByte(source);
  int upper = PositionUpperTable[b];
  int bits = PositionLengthTable[b] - 2;
  while (bits-- > 0) b = 2 * b + NextBit(source);
  return upper * 64 + (b & 63);
}

int DecodeMember(FILE* source, FILE* target) {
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

  InitCodeTree();
  std::memset(decoder.ring, ' ', RING_START);

  uint32_t width = UiFileBarWidth();
  uint32_t step = width ? length / width : length;
  if (step == 0) step = 1;

  unsigned r = RING_START;
  uint32_t count = 0;
  while (count < length) {
    int s = DecodeSymbol(source);
    if (s < 256) {
      if (putc(s, target) == EOF) return 0;
      decoder.ring[r] = static_cast<unsigned char>(s);
      r = (r + 1) & (RING_SIZE - 1);
      count++;
    } else {
      unsigned from = (r - DecodeCopyPosition(source) - 1) & (RING_SIZE - 1);
      int n = s - (255 - COPY_THRESHOLD);
      for (int k = 0; k < n; k++) {
        unsigned char c = decoder.ring[(from + k) & (RING_SIZE - 1)];
        if (putc(c, target) == EOF) return 0;
        decoder.ring[r] = c;
        r = (r + 1) & (RING_SIZE - 1);
        count++;
      }
    }
    if (count % step == 0) UiPaintFileProgress(count, length);
  }
  UiEraseFileBar();
  return 1;
}

/*
 * Turns a length header and adaptively Huffman-coded symbols back into bytes: a symbol below 256
 * is a literal, any other a copy length followed by a position in the ring of recent output. Each
 * symbol read also changes the tree, so bits must be taken strictly in order. Bit buffer, tree and
 * ring are shared by all the functions, so only one decode can run at a time.
 */
#include "classic_decoder.h"

#include <cstring>

#include "member_decoder.h"
#include "payload_format.h"

namespace {

// A copy of the installer's state layout, private to the yardstick.
DecoderState classic;
uint32_t* paintCount;

// The calls the structure is made of stay calls: one function call per
// bit and per byte is what the yardstick measures.
#define CLASSIC_CALL __attribute__((noinline))

// Unread bits sit at the top of the 16-bit buffer: with 3 left, the next byte is shifted by 5 to
// lie right below them. End of input supplies zero bits, so a stream cut after its length still
// decodes to the end.
CLASSIC_CALL int GetBit(FILE* source) {
  while (classic.bitCount <= 8) {
    int c = getc(source);
    if (c < 0) c = 0;
    classic.bitBuffer = static_cast<uint16_t>(classic.bitBuffer | (c << (8 - classic.bitCount)));
    classic.bitCount = static_cast<uint16_t>(classic.bitCount + 8);
  }
  int bit = classic.bitBuffer >> 15;
  classic.bitBuffer = static_cast<uint16_t>(classic.bitBuffer << 1);
  classic.bitCount--;
  return bit;
}

CLASSIC_CALL int GetByte(FILE* source) {
  while (classic.bitCount <= 8) {
    int c = getc(source);
    if (c < 0) c = 0;
    classic.bitBuffer = static_cast<uint16_t>(classic.bitBuffer | (c << (8 - classic.bitCount)));
    classic.bitCount = static_cast<uint16_t>(classic.bitCount + 8);
  }
  int byte = classic.bitBuffer >> 8;
  classic.bitBuffer = static_cast<uint16_t>(classic.bitBuffer << 8);
  classic.bitCount = static_cast<uint16_t>(classic.bitCount - 8);
  return byte;
}

// A child value of NODE_COUNT or more marks a leaf, the excess being its symbol; a smaller one
// names the first of two adjacent children.
CLASSIC_CALL void StartTree() {
  classic.bitBuffer = 0;
  classic.bitCount = 0;
  for (int s = 0; s < SYMBOL_COUNT; s++) {
    classic.weight[s] = 1;
    classic.child[s] = static_cast<uint16_t>(s + NODE_COUNT);
    classic.parent[s + NODE_COUNT] = static_cast<uint16_t>(s);
  }
  for (int i = 0, j = SYMBOL_COUNT; j < NODE_COUNT; i += 2, j++) {
    classic.weight[j] = static_cast<uint16_t>(classic.weight[i] + classic.weight[i + 1]);
    classic.child[j] = static_cast<uint16_t>(i);
    classic.parent[i] = classic.parent[i + 1] = static_cast<uint16_t>(j);
  }
  // No 16-bit weight exceeds this sentinel, so the search in Update stops here at the latest.
  classic.weight[NODE_COUNT] = 0xFFFF;
  classic.parent[ROOT_NODE] = 0;
}

// Halves the leaf weights, rounding up so that none becomes 0 (5 gives 3, 1 gives 1), then pairs
// nodes again from the lightest up.
CLASSIC_CALL void Rebuild() {
  int j = 0;
  for (int i = 0; i < NODE_COUNT; i++) {
    if (classic.child[i] >= NODE_COUNT) {
      classic.weight[j] = static_cast<uint16_t>((classic.weight[i] + 1) / 2);
      classic.child[j] = classic.child[i];
      j++;
    }
  }
  for (int i = 0, n = SYMBOL_COUNT; n < NODE_COUNT; i += 2, n++) {
    // The sum goes in after nodes of equal or smaller weight, which keeps the weights ascending: 4
    // lands between 3 and 5.
    unsigned f = classic.weight[i] + classic.weight[i + 1];
    int k = n - 1;
    while (f < classic.weight[k]) k--;
    k++;
    for (int m = n; m > k; m--) {
      classic.weight[m] = classic.weight[m - 1];
      classic.child[m] = classic.child[m - 1];
    }
    classic.weight[k] = static_cast<uint16_t>(f);
    classic.child[k] = static_cast<uint16_t>(i);
  }
  for (int i = 0; i < NODE_COUNT; i++) {
    int k = classic.child[i];
    classic.parent[k] = static_cast<uint16_t>(i);
    if (k < NODE_COUNT) classic.parent[k + 1] = static_cast<uint16_t>(i);
  }
}

// Adds one to each node on the way from leaf to root. A node that outgrows its right neighbour
// swaps with the last lighter one: in 3, 3, 3, 5 the first 3 becomes 4 and moves to third place.
CLASSIC_CALL void Update(int symbol) {
  if (classic.weight[ROOT_NODE] == WEIGHT_LIMIT) Rebuild();
  int c = classic.parent[symbol + NODE_COUNT];
  do {
    unsigned k = ++classic.weight[c];
    int l = c + 1;
    if (k > classic.weight[l]) {
      while (k > classic.weight[++l]) {
      }
      l--;
      classic.weight[c] = classic.weight[l];
      classic.weight[l] = static_cast<uint16_t>(k);
      int i = classic.child[c];
      classic.parent[i] = static_cast<uint16_t>(l);
      if (i < NODE_COUNT) classic.parent[i + 1] = static_cast<uint16_t>(l);
      int j = classic.child[l];
      classic.child[l] = static_cast<uint16_t>(i);
      classic.parent[j] = static_cast<uint16_t>(c);
      if (j < NODE_COUNT) classic.parent[j + 1] = static_cast<uint16_t>(c);
      classic.child[c] = static_cast<uint16_t>(j);
      c = l;
    }
    c = classic.parent[c];
  } while (c != 0);
}

CLASSIC_CALL int DecodeChar(FILE* source) {
  unsigned c = classic.child[ROOT_NODE];
  while (c < NODE_COUNT) c = classic.child[c + GetBit(source)];
  c -= NODE_COUNT;
  Update(static_cast<int>(c));
  return static_cast<int>(c);
}

// A table length of 3 leaves one bit to read after the first eight: three bits of code, then six
// plain low bits.
CLASSIC_CALL int DecodePosition(FILE* source) {
  int i = GetByte(source);
  int c = PositionUpperTable[i] << 6;
  int j = PositionLengthTable[i] - 2;
  while (j--) i = (i << 1) + GetBit(source);
  return c | (i & 0x3F);
}

CLASSIC_CALL void Progress(uint32_t, uint32_t) { ++*paintCount; }

}  // namespace

int ClassicDecodeMember(FILE* source, FILE* target, uint32_t barWidth, uint32_t* paints) {
  paintCount = paints;
  uint32_t length = 0;
  for (int i = 0; i < MEMBER_LENGTH_BYTES; i++) {
    int c = getc(source);
    if (c < 0) return 0;
    length |= static_cast<uint32_t>(c) << (8 * i);
  }
  if (ferror(source) || length == 0) return 0;
  StartTree();
  for (int i = 0; i < RING_START; i++) classic.ring[i] = ' ';
  // 3000 bytes on a 150 pixel bar give a step of 20; width 0 makes the step the whole length.
  uint32_t step = barWidth ? length / barWidth : length;
  if (step == 0) step = 1;
  unsigned r = RING_START;
  uint32_t count = 0;
  while (count < length) {
    int c = DecodeChar(source);
    if (c < 256) {
      if (putc(c, target) == EOF) return 0;
      classic.ring[r++] = static_cast<unsigned char>(c);
      r &= RING_SIZE - 1;
      count++;
    } else {
      // Position 0 means the byte written last.
      unsigned i = (r - DecodePosition(source) - 1) & (RING_SIZE - 1);
      int j = c - 255 + COPY_THRESHOLD;
      // Goes byte by byte through the ring, since a copy may run into its own output.
      for (int k = 0; k < j; k++) {
        c = classic.ring[(i + k) & (RING_SIZE - 1)];
        if (putc(c, target) == EOF) return 0;
        classic.ring[r++] = static_cast<unsigned char>(c);
        r &= RING_SIZE - 1;
        count++;
      }
    }
    if (count % step == 0) Progress(count, length);
  }
  return 1;
}

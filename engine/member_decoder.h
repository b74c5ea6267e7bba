// The member decoder: LZSS over a 4096-byte ring with one adaptive Huffman
// code for literals and copy lengths, and a fixed prefix code for the upper
// six bits of each copy position. Portable: no Windows header.
#pragma once

#include <cstdint>
#include <cstdio>

enum {
  RING_SIZE = 4096,        // ring of recent output; indices modulo 4096
  MAX_COPY = 60,           // longest copy
  COPY_THRESHOLD = 2,      // copies are longer than this
  SYMBOL_COUNT = 314,      // 256 literals and 58 copy lengths (3 to 60)
  NODE_COUNT = 627,        // 2 * SYMBOL_COUNT - 1; leaf markers are s + 627
  ROOT_NODE = 626,
  WEIGHT_LIMIT = 0x8000,   // root weight at which the tree is rebuilt
  RING_START = 4036,       // first write index; ring 0..4035 start as spaces
  PARENT_COUNT = NODE_COUNT + SYMBOL_COUNT,  // 941
  // The shortest code of a copy is a 1-bit symbol and a 9-bit position, and
  // it yields at most MAX_COPY bytes: no stream gives more than 6 bytes a bit.
  MAX_OUTPUT_PER_CODED_BYTE = 8 * MAX_COPY / 10,
};

extern const unsigned char PositionUpperTable[256];
extern const unsigned char PositionLengthTable[256];

struct DecoderState {
  uint16_t bitBuffer;  // unread bits, the next one in bit 15
  uint16_t bitCount;   // valid bits in bitBuffer
  unsigned char ring[RING_SIZE];
  uint16_t weight[NODE_COUNT + 1];  // entry 627 is the 0xFFFF sentinel
  uint16_t child[NODE_COUNT];
  uint16_t parent[PARENT_COUNT];
};

// The one decoder state; tests and the builder's encoder mirror read it.
extern DecoderState decoder;

// Decodes one member stream (4-byte little-endian length, then the coded
// bits) from source into target. Returns 1 on success, 0 on failure: a
// source that ends inside the length, a read error, a length of 0, a length
// the remaining coded bytes could never produce, or a failed write.
int DecodeMember(FILE* source, FILE* target);

// The steps of the decoder, exposed for tests and the encoder's mirror.
int NextBit(FILE* source);
int NextByte(FILE* source);
void InitCodeTree();
void RebuildCodeTree();
void UpdateCodeTree(int symbol);
int DecodeSymbol(FILE* source);
int DecodeCopyPosition(FILE* source);

// The decoding of a member's codes, shared by the installer's DecodeMember,
// which takes its bits a byte at a time from a stdio stream, and the
// builder, which takes them from a member held in memory. Only the source
// of the bits differs; the tree and its top table, the walk, the update,
// the ring, the output and the progress are this one code, so the two
// cannot drift apart.
//
// A bit source R is a record with these plain functions overloaded on it:
//   StartBits(R&)           what the first bit taken reads, after InitCodeTree
//   StartCode(R&)           whatever comes before the bits of each code
//   PeekTopBits(const R&)   the next TOP_BITS bits, already held
//   SkipBits(R&, n)         drops n (at most TOP_BITS) held bits
//   WalkBit(R&)             the next bit of a walk down the tree
//   EndWalk(R&)             after the walk's last bit
//   TakeByte(R&)            the next 8 bits
//   TakeBits(R&, n)         the next n bits, 1 to 6
//   StoreBits(const R&)     the bits still held, into decoder.bitBuffer and
//                           decoder.bitCount, as NextBit would have left them
// The bits are those NextBit and NextByte give; every code leaves at least
// 8 bits held, as the refill rule does.
//
// A byte target T is a record with these, and the ring of recent output
// (decoder.ring, or a window of its own that it leaves there as the ring):
//   StartTarget(T&)         once the ring's first RING_START bytes are
//                           spaces: the ring as the member begins, its next
//                           write at RING_START
//   StartOutput(T&)         whatever comes before the bytes of each code, at
//                           most MAX_COPY of them; false when the target
//                           has failed
//   PutLiteral(T&, c)       writes c; false when the target has failed
//   PutCopy(T&, p, n)       writes the n bytes that begin p + 1 bytes back
//                           (the copy may overlap itself: each byte it
//                           writes is a source at once); false when the
//                           target has failed
#pragma once

#include <cstdint>
#include <cstring>

#include "code_tree.h"
#include "member_decoder.h"
#include "ui_seam.h"

// UpdateCodeTree for the symbol whose leaf the walk ended on, keeping the
// top table right.
inline void CountDecoded(int symbol, unsigned leaf) {
  if (decoder.weight[ROOT_NODE] == WEIGHT_LIMIT) {
    RebuildCodeTree();
    MakeTop();
    leaf = decoder.parent[symbol + NODE_COUNT];
  }
  if (CountFrom<true>(leaf)) MakeTop();
}

// The walk of a code: the top table, then a bit at a time. *leaf is the
// leaf's node; returns its symbol.
template <class Bits>
inline int WalkFromTop(Bits& r, unsigned* leaf) {
  unsigned e = codeTreeTop.entry[PeekTopBits(r)];
  SkipBits(r, e >> TOP_SHIFT);
  // Each step is one load: the bit picks the array's base (child or
  // child + 1) apart from the chain, so n goes straight into the next
  // address.
  const uint16_t* const base[2] = {decoder.child, decoder.child + 1};
  unsigned node = e & ((1u << TOP_SHIFT) - 1);
  unsigned n = decoder.child[node];
  while (n < NODE_COUNT) {
    unsigned bit = WalkBit(r);
    node = n + bit;
    n = base[bit][n];
  }
  EndWalk(r);
  *leaf = node;
  return static_cast<int>(n - NODE_COUNT);
}

// The upper six bits of a copy's position from its prefix code, then the
// lower six.
template <class Bits>
inline int ReadCopyPosition(Bits& r) {
  unsigned b = TakeByte(r);
  unsigned upper = PositionUpperTable[b];
  unsigned more = PositionLengthTable[b] - 2u;
  b = (b << more) | TakeBits(r, more);
  return static_cast<int>(upper * 64 + (b & 63));
}

// Everything of DecodeMember after the length has passed its checks: the
// initial tree and ring, then codes until length bytes are written to
// target, drawing the file bar. The loop keeps the bit buffer and the
// counts in locals, the target its place in the ring, and stores the bit
// buffer back whenever it returns. Returns 1, or 0 at once when the target
// fails (the code that failed has been counted in the tree).
template <class Bits, class Target>
int DecodeCodes(Bits& r, Target& target, uint32_t length) {
  InitCodeTree();
  std::memset(decoder.ring, ' ', RING_START);

  uint32_t width = UiFileBarWidth();
  uint32_t step = width ? length / width : length;
  if (step == 0) step = 1;
  // count % step, kept up to date without a division per code; a code adds
  // at most MAX_COPY bytes, so one subtraction does when step is larger.
  const bool smallStep = step <= MAX_COPY;
  uint32_t sinceStep = 0;

  StartTarget(target);
  StartBits(r);
  MakeTop();
  uint32_t count = 0;
  while (count < length) {
    StartCode(r);
    unsigned leaf;
    int s = WalkFromTop(r, &leaf);
    if (!StartOutput(target)) {
      CountDecoded(s, leaf);
      StoreBits(r);
      return 0;
    }
    // The bytes before the update: neither needs the other, and the
    // update's mispredicted branches then discard none of the copying.
    uint32_t produced;
    bool written;
    if (s < 256) {
      written = PutLiteral(target, static_cast<unsigned char>(s));
      produced = 1;
    } else {
      unsigned position = static_cast<unsigned>(ReadCopyPosition(r));
      produced = static_cast<uint32_t>(s - (255 - COPY_THRESHOLD));
      written = PutCopy(target, position, produced);
    }
    CountDecoded(s, leaf);
    if (!written) {
      StoreBits(r);
      return 0;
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
